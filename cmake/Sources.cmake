# Every .cpp directly in the named folders; new files join their library without editing this list.
function(velmora_sources out)
    set(found)
    foreach(dir IN LISTS ARGN)
        file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
        list(APPEND found ${dir_sources})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()
