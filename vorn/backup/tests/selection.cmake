set(SELECTION_TREE ${CMAKE_CURRENT_LIST_DIR}/../../..)
# Tests of the selection lists, the scan filter and the resource and path
# choice. The resource-list cases rewrite /etc/mtab and run only inside the
# test sandbox.
set(SELECTION_TEST_LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,vorn_backup>" vorn_vfs vorn_agent)
krv_add_gtest(vorn_backup_selection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/selection_filter_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/selection_paths_test.cc
  LIBS ${SELECTION_TEST_LIBS})
target_link_libraries(vorn_backup_selection_test PRIVATE charconv)

add_executable(vorn_backup_selection_resource_test
  ${CMAKE_CURRENT_LIST_DIR}/selection_resource_test.cc)
target_include_directories(vorn_backup_selection_resource_test PRIVATE
                           ${SELECTION_TREE}/tests/sandbox)
target_link_libraries(vorn_backup_selection_resource_test PRIVATE ${SELECTION_TEST_LIBS}
                      charconv GTest::gtest Threads::Threads)
add_test(NAME vorn_backup_selection_resource_test
  COMMAND bash ${SELECTION_TREE}/tests/sandbox/krv-sandbox --mkdir /etc/opt/corvane
          -- $<TARGET_FILE:vorn_backup_selection_resource_test>)
set_tests_properties(vorn_backup_selection_resource_test PROPERTIES TIMEOUT 120)

# The two headers must stay usable from C.
add_executable(vorn_backup_selection_headers_c_test
  ${CMAKE_CURRENT_LIST_DIR}/selection_headers_c_test.c)
target_include_directories(vorn_backup_selection_headers_c_test PRIVATE
                           ${SELECTION_TREE}/vorn/include ${SELECTION_TREE}/include)
add_test(NAME vorn_backup_selection_headers_c_test COMMAND vorn_backup_selection_headers_c_test)
