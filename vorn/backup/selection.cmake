# Selection lists, the scan filter and the resource, path and table choice:
# sources added to vorn_backup by its CMakeLists.txt.
set(BACKUP_SELECTION_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/selection_build.cc
  ${CMAKE_CURRENT_LIST_DIR}/selection_match.cc
  ${CMAKE_CURRENT_LIST_DIR}/selection_rebuild.cc
  ${CMAKE_CURRENT_LIST_DIR}/scan_filter.cc
  ${CMAKE_CURRENT_LIST_DIR}/resource_choice.cc
  ${CMAKE_CURRENT_LIST_DIR}/path_choice.cc
  ${CMAKE_CURRENT_LIST_DIR}/path_choice_engine.cc
)

# These sources read the resource list and convert names; the link is added
# once vorn_backup exists (at the end of this directory). The two file-system
# tables are weak references, resolved where the VFS unit is linked.
function(backup_selection_link)
  foreach(dep vorn_resources vorn_convert)
    if(TARGET ${dep})
      target_link_libraries(vorn_backup PUBLIC ${dep})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL backup_selection_link)
