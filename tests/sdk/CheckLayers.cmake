# Fails when a source file of the component includes a header of a folder that its layer may
# not see. Run as: cmake -DSOURCE_DIR=<project root> -P CheckLayers.cmake
#
# The layers, lowest first. A folder may include its own headers and those of any lower layer;
# folders of one layer do not include each other. The public SDK headers (include/vozudevuz)
# lie below all of them and include nothing of ours but each other.
set(VOZ_LAYERS
    "vozwin"
    "platform"
    "bus;xml;resources"
    "catalogue"
    "loading"
    "login"
    "component"
    "panel"
    "library")

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(rank 0)
foreach(layer IN LISTS VOZ_LAYERS)
    foreach(folder IN ITEMS ${layer})
        set(rank_${folder} ${rank})
    endforeach()
    math(EXPR rank "${rank} + 1")
endforeach()

set(violations "")

# The SDK headers: only standard headers and each other.
file(GLOB sdk_headers "${SOURCE_DIR}/include/vozudevuz/*.h")
foreach(header IN LISTS sdk_headers)
    file(STRINGS "${header}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
        set(bad FALSE)
        if(line MATCHES "#[ \t]*include[ \t]*\"")
            set(bad TRUE)
        elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]*)>")
            set(name "${CMAKE_MATCH_1}")
            if(name MATCHES "/" AND NOT name MATCHES "^vozudevuz/")
                set(bad TRUE)
            endif()
        endif()
        if(bad)
            file(RELATIVE_PATH rel "${SOURCE_DIR}" "${header}")
            list(APPEND violations "${rel}: ${line} (SDK headers include only the standard library and each other)")
        endif()
    endforeach()
endforeach()

file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
foreach(source IN LISTS sources)
    file(RELATIVE_PATH rel "${SOURCE_DIR}/src" "${source}")
    string(REGEX MATCH "^[^/]+" from "${rel}")
    if(NOT DEFINED rank_${from})
        list(APPEND violations "src/${rel}: folder '${from}' has no layer")
        continue()
    endif()
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "\"([^/\"]+)/")
            continue()
        endif()
        set(to "${CMAKE_MATCH_1}")
        if(to STREQUAL from)
            continue()
        endif()
        if(NOT DEFINED rank_${to})
            list(APPEND violations "src/${rel}: ${line} (folder '${to}' has no layer)")
        elseif(NOT rank_${to} LESS rank_${from})
            list(APPEND violations "src/${rel}: ${line} ('${from}' may not see '${to}')")
        endif()
    endforeach()
endforeach()

if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "Include edges against the layer order:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "Layers: ${count} sources, every include edge points down")
