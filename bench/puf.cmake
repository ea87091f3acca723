# The hourly sum of the flotation panel over a minute table of 240 days (needs the private
# MariaDB of ORVEX_TEST_DB_HOST, like the integration tests).
orvex_add_benchmark(bench_puf_hoursum SOURCES ${CMAKE_CURRENT_LIST_DIR}/puf_hoursum.cpp
  LIBS orvex_service_core orvex_test_support)
target_include_directories(bench_puf_hoursum PRIVATE ${PROJECT_SOURCE_DIR}/tests/puf)
