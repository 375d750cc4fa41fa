# bench_backtest: zarn-backtest's spins per second beside its baselines (a plain timer, no framework).
if(TARGET zarn_backtest)
  add_executable(bench_backtest ${CMAKE_CURRENT_LIST_DIR}/backtest_bench.cpp)
  target_link_libraries(bench_backtest PRIVATE zarn_backtest)
  target_compile_definitions(bench_backtest PRIVATE ZARN_PYTHON="${Python3_EXECUTABLE}" ZARN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  list(APPEND ZARN_BENCH_COMMANDS COMMAND ${CMAKE_COMMAND} -E env "ZARN_MODULE_DIR=${ZARN_MODULE_DIR}" $<TARGET_FILE:bench_backtest>)
  list(APPEND ZARN_BENCH_DEPENDS bench_backtest)
endif()
