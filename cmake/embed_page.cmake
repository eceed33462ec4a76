# quenwick_embed_page(<out-var>): sets <out-var> to the generated C++ source that embeds the
# page. With QUENWICK_UI the page in ui/ is built with Vite into the build folder first;
# without it a small page that says the page wasn't built is embedded, so builds without
# npm still give a working program.
function(quenwick_embed_page out_var)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/page_assets_data.cpp)
  if(QUENWICK_UI)
    set(ui ${PROJECT_SOURCE_DIR}/ui)
    set(page_dir ${CMAKE_CURRENT_BINARY_DIR}/page)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/page.stamp)
    find_program(QUENWICK_NPM npm REQUIRED)
    file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${ui}/src/* ${ui}/public/*)
    list(FILTER ui_sources EXCLUDE REGEX "\\.test\\.tsx?$")
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DUI=${ui} -DOUT=${page_dir} -DNPM=${QUENWICK_NPM} -DSTAMP=${stamp}
              -DSUPPORT_ADDRESS=${QUENWICK_SUPPORT_ADDRESS} -DSITE_ADDRESS=${QUENWICK_SITE_ADDRESS}
              -DDOWNLOAD_SITE_ADDRESS=${QUENWICK_DOWNLOAD_SITE_ADDRESS}
              -DVERSION=${PROJECT_VERSION} -DIDENTIFIER=${QUENWICK_IDENTIFIER}
              -P ${PROJECT_SOURCE_DIR}/cmake/embed_build_page.cmake
      DEPENDS ${ui_sources} ${ui}/index.html ${ui}/package.json ${ui}/package-lock.json ${ui}/vite.config.ts
              ${ui}/tsconfig.json ${PROJECT_SOURCE_DIR}/cmake/embed_build_page.cmake
              ${PROJECT_BINARY_DIR}/generated/quenwick_product/product.hpp
      COMMENT "Building the page with Vite"
      VERBATIM)
  else()
    set(page_dir ${PROJECT_SOURCE_DIR}/cmake/embed-unbuilt)
    set(stamp ${page_dir}/index.html)
  endif()
  add_custom_command(
    OUTPUT ${generated}
    COMMAND quenwick_embed_page ${page_dir} ${generated}
    DEPENDS quenwick_embed_page ${stamp}
    COMMENT "Embedding the page"
    VERBATIM)
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()
