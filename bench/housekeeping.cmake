# The clean-up's longest work timer tick over tables of 240 days (needs the private MariaDB of
# ORVEX_TEST_DB_HOST).
if(TARGET orvex_test_support AND TARGET orvex_service_core)
  orvex_add_benchmark(bench_housekeeping SOURCES ${CMAKE_CURRENT_LIST_DIR}/housekeeping_bench.cpp
                      LIBS orvex_service_core orvex_test_support)
endif()
