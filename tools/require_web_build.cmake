# moonbrick_require_web_build(dir): stops configuring with a clear message when
# `dir` holds no web build. Also runs as a script for its test:
#   cmake -DWEB_DIR=dir -P require_web_build.cmake
function(moonbrick_require_web_build dir)
  if(NOT EXISTS "${dir}/index.html")
    message(FATAL_ERROR
      "No web build in ${dir} (index.html is missing): run `make web` first, "
      "or point MOONBRICK_WEB_DIR at a directory holding the web build.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED WEB_DIR)
  moonbrick_require_web_build("${WEB_DIR}")
  message(STATUS "web build found in ${WEB_DIR}")
endif()
