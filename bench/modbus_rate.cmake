# Synchronous one-register reads per second: the whole stack against a
# libmodbus master, same slave, same virtual line.
if(TARGET tarnvik_test_support)
  tarnvik_bench(modbus_rate SOURCES ${CMAKE_CURRENT_LIST_DIR}/modbus_rate.cpp
    LIBS PkgConfig::LIBMODBUS tarnvik_test_support)
  if(TARGET bench_modbus_rate AND TARGET tarnvik-sim)
    add_dependencies(bench_modbus_rate tarnvik-sim)
  endif()
endif()
