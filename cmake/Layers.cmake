# One static library per layer, velmora_<layer>, built from the folder of that name. Each links the
# layers it stands on, never one above. They are told once, in cmake/layers.txt, which the layer
# check (tests/layers/) reads as well.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/layers.txt layer_lines REGEX "^[a-z]+:")
foreach(line IN LISTS layer_lines)
    string(REGEX MATCH "^([a-z]+):(.*)$" matched "${line}")
    set(layer ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" below)
    separate_arguments(below)
    if(layer STREQUAL "platform")
        # The bottom layer: its interfaces, the POSIX services and the desktop's implementations.
        add_subdirectory(platform)
    else()
        velmora_sources(layer_sources ${layer})
        # The launcher program's own files hold the profile's constants; they go into the program.
        list(FILTER layer_sources EXCLUDE REGEX "/main/(main|ProductionUpdateStage)\\.cpp$")
        add_library(velmora_${layer} STATIC ${layer_sources})
        list(TRANSFORM below PREPEND velmora_)
        target_link_libraries(velmora_${layer} PUBLIC ${below})
    endif()
endforeach()

# What the layers use besides the ones below them.
target_link_libraries(velmora_files PUBLIC OpenSSL::Crypto)
# The compressed copies beside the published files are zstd frames (libzstd).
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
target_link_libraries(velmora_updater PUBLIC OpenSSL::Crypto CURL::libcurl
                                             nlohmann_json::nlohmann_json PkgConfig::ZSTD)
target_link_libraries(velmora_gamewindow PUBLIC Qt6::Core)
target_link_libraries(velmora_main PUBLIC Qt6::Widgets)
# The window's icon, drawn from our SVG by Qt's svg icon engine (libqt6svg6) at whatever size the
# desktop asks for.
qt_add_resources(velmora_main launcher_icon PREFIX /velmora BASE desktop FILES desktop/launcher.svg)
# The launcher's identifier on the desktop: bus names, desktop entry, icon.
set(VELMORA_APPLICATION_ID "com.velmora.Launcher")
target_compile_definitions(velmora_main PUBLIC VELMORA_APPLICATION_ID="${VELMORA_APPLICATION_ID}")
