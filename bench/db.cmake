# The work connection's throughput and the cost of one housekeeping deletion, against the
# private MariaDB named in ORVEX_TEST_DB_HOST.
if(TARGET orvex_test_support AND TARGET orvex_service_core)
  orvex_add_benchmark(bench_db SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_db.cpp
                      LIBS orvex_service_core orvex_test_support)
endif()
