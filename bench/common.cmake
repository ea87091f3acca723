orvex_add_benchmark(bench_common SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_common.cpp LIBS orvex_service_core)
