# skerrow_headers(<target> PUBLIC <headers...> [PRIVATE <headers...>])
# A library shows its users its public headers only. The headers stay beside the sources; at
# configure time links to them are made under the build folder, one folder per target:
#   headers/<target>/public/<target>/<header>   the public ones: what every user includes
#   headers/<target>/all/<target>/<header>      all of them: for the target's own sources
# so "player/page_addresses.h" is found by the player's own sources only, "player/player.h" by all.
# Headers are named from the target's source folder, or by an absolute path (generated ones).
function(skerrow_headers target)
    cmake_parse_arguments(PARSE_ARGV 1 H "" "" "PUBLIC;PRIVATE")
    set(root ${CMAKE_BINARY_DIR}/headers/${target})
    file(REMOVE_RECURSE ${root}) # a header that left a list must not stay reachable
    foreach(kind public all)
        file(MAKE_DIRECTORY ${root}/${kind}/${target})
    endforeach()
    foreach(header IN LISTS H_PUBLIC H_PRIVATE)
        cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                   OUTPUT_VARIABLE source)
        cmake_path(GET source FILENAME name)
        file(CREATE_LINK ${source} ${root}/all/${target}/${name} SYMBOLIC COPY_ON_ERROR)
        if(header IN_LIST H_PUBLIC)
            file(CREATE_LINK ${source} ${root}/public/${target}/${name} SYMBOLIC COPY_ON_ERROR)
        endif()
    endforeach()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}/public>
                               PRIVATE ${root}/all)
endfunction()

# skerrow_test_private_headers(<test target> <library target>)
# A test of a library that needs the library's private headers asks for them here, by name.
function(skerrow_test_private_headers test library)
    target_include_directories(${test} PRIVATE ${CMAKE_BINARY_DIR}/headers/${library}/all)
endfunction()
