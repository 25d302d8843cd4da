# Copies the engine's run-time files (no source maps) and the player page into OUT_DIR.
file(MAKE_DIRECTORY ${OUT_DIR})
file(GLOB engine_files ${ENGINE_DIR}/*.js ${ENGINE_DIR}/*.wasm ${ENGINE_DIR}/LICENSE*)
if(NOT engine_files)
    message(FATAL_ERROR "No Ruffle files in ${ENGINE_DIR}")
endif()
file(COPY ${engine_files} ${PAGE_DIR}/player.html ${PAGE_DIR}/player.js ${PAGE_DIR}/player.css
     DESTINATION ${OUT_DIR})
file(TOUCH ${OUT_DIR}/stage.stamp)
