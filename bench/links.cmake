# One register read over a pty: TModBUS beside libmodbus's own master, same slave, same run.
orvex_add_benchmark(bench_links
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/links_bench.cpp
          ${PROJECT_SOURCE_DIR}/tests/links/PtyLine.cpp
          ${PROJECT_SOURCE_DIR}/tests/links/ModbusSlave.cpp
  LIBS orvex_service_core PkgConfig::MODBUS util Threads::Threads)
target_include_directories(bench_links PRIVATE ${PROJECT_SOURCE_DIR}/tests/links)
