ostrel_add_test(settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingDataTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsFileTest.cpp
  LIBS ostrel_settings
  TIMEOUT 60)
ostrel_add_test(trend_setup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TrendSetupTest.cpp
  LIBS ostrel_settings
  TIMEOUT 60)
ostrel_add_fuzzer(fuzz_settings_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzSettingsLoad.cpp
  LIBS ostrel_settings)
