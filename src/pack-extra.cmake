# Files packed with the page that come from npm packages (installed by
# scripts/install-deps, never committed): the page's fonts and the
# interface icons. Each entry is "URL=FILE"; desktop/CMakeLists.txt includes
# this file and hands TARN_PACK_EXTRA to the packer.
set(_tarn_nm "${CMAKE_SOURCE_DIR}/node_modules")
set(_tarn_plex_sans "@fontsource/ibm-plex-sans/files/ibm-plex-sans")
set(_tarn_plex_mono "@fontsource/ibm-plex-mono/files/ibm-plex-mono")
set(_tarn_archivo "@fontsource-variable/archivo/files/archivo")
set(_tarn_nunito "@fontsource-variable/nunito/files/nunito")
set(_tarn_lucide "lucide-static/icons")
set(_tarn_extra
  # Archivo Expanded: the width axis of the variable Archivo, one file per
  # subset serving every weight (fonts.css sets the stretch to 125 %).
  "/assets/fonts/ArchivoExpanded-400-latin.woff2=${_tarn_archivo}-latin-wdth-normal.woff2"
  "/assets/fonts/ArchivoExpanded-400-latin-ext.woff2=${_tarn_archivo}-latin-ext-wdth-normal.woff2"
  "/assets/fonts/ArchivoExpanded-500-latin.woff2=${_tarn_archivo}-latin-wdth-normal.woff2"
  "/assets/fonts/ArchivoExpanded-500-latin-ext.woff2=${_tarn_archivo}-latin-ext-wdth-normal.woff2"
  "/assets/fonts/ArchivoExpanded-600-latin-ext.woff2=${_tarn_archivo}-latin-ext-wdth-normal.woff2"
  "/assets/fonts/IBMPlexMono-400-latin.woff2=${_tarn_plex_mono}-latin-400-normal.woff2"
  "/assets/fonts/IBMPlexMono-400-latin-ext.woff2=${_tarn_plex_mono}-latin-ext-400-normal.woff2"
  "/assets/fonts/IBMPlexMono-500-latin.woff2=${_tarn_plex_mono}-latin-500-normal.woff2"
  "/assets/fonts/IBMPlexMono-500-latin-ext.woff2=${_tarn_plex_mono}-latin-ext-500-normal.woff2"
  "/assets/fonts/IBMPlexSans-400-latin.woff2=${_tarn_plex_sans}-latin-400-normal.woff2"
  "/assets/fonts/IBMPlexSans-400-latin-ext.woff2=${_tarn_plex_sans}-latin-ext-400-normal.woff2"
  "/assets/fonts/IBMPlexSans-500-latin.woff2=${_tarn_plex_sans}-latin-500-normal.woff2"
  "/assets/fonts/IBMPlexSans-500-latin-ext.woff2=${_tarn_plex_sans}-latin-ext-500-normal.woff2"
  "/assets/fonts/IBMPlexSans-600-latin.woff2=${_tarn_plex_sans}-latin-600-normal.woff2"
  "/assets/fonts/IBMPlexSans-600-latin-ext.woff2=${_tarn_plex_sans}-latin-ext-600-normal.woff2"
  "/assets/fonts/Nunito-var-latin.woff2=${_tarn_nunito}-latin-wght-normal.woff2"
  "/assets/fonts/Nunito-var-latin-ext.woff2=${_tarn_nunito}-latin-ext-wght-normal.woff2"
  # Interface icons (ISC licence, shipped beside them as lucide-LICENSE.txt).
  "/assets/img/brand/lucide-LICENSE.txt=lucide-static/LICENSE"
  "/assets/icons/minus.svg=${_tarn_lucide}/minus.svg"
  "/assets/icons/square.svg=${_tarn_lucide}/square.svg"
  "/assets/icons/copy.svg=${_tarn_lucide}/copy.svg"
  "/assets/icons/x.svg=${_tarn_lucide}/x.svg"
  "/assets/icons/menu.svg=${_tarn_lucide}/menu.svg"
  "/assets/icons/search.svg=${_tarn_lucide}/search.svg"
  "/assets/icons/settings.svg=${_tarn_lucide}/settings.svg"
  "/assets/icons/refresh-cw.svg=${_tarn_lucide}/refresh-cw.svg"
  "/assets/icons/layout-dashboard.svg=${_tarn_lucide}/layout-dashboard.svg"
  "/assets/icons/upload.svg=${_tarn_lucide}/upload.svg"
  "/assets/icons/puzzle.svg=${_tarn_lucide}/puzzle.svg"
  # The page's file dialog (browser mode).
  "/assets/icons/folder.svg=${_tarn_lucide}/folder.svg"
  "/assets/icons/folder-up.svg=${_tarn_lucide}/folder-up.svg"
  "/assets/icons/folder-plus.svg=${_tarn_lucide}/folder-plus.svg"
  "/assets/icons/file.svg=${_tarn_lucide}/file.svg"
  "/assets/icons/house.svg=${_tarn_lucide}/house.svg"
  "/assets/icons/package.svg=${_tarn_lucide}/package.svg"
  "/assets/icons/layers.svg=${_tarn_lucide}/layers.svg"
  "/assets/icons/tags.svg=${_tarn_lucide}/tags.svg"
  "/assets/icons/users.svg=${_tarn_lucide}/users.svg"
)
set(_tarn_missing "")
foreach(_tarn_pair IN LISTS _tarn_extra)
  string(FIND "${_tarn_pair}" "=" _tarn_eq)
  string(SUBSTRING "${_tarn_pair}" 0 ${_tarn_eq} _tarn_url)
  math(EXPR _tarn_from "${_tarn_eq} + 1")
  string(SUBSTRING "${_tarn_pair}" ${_tarn_from} -1 _tarn_rel)
  if(EXISTS "${_tarn_nm}/${_tarn_rel}")
    list(APPEND TARN_PACK_EXTRA "${_tarn_url}=${_tarn_nm}/${_tarn_rel}")
  else()
    list(APPEND _tarn_missing "${_tarn_rel}")
  endif()
endforeach()
if(_tarn_missing)
  # The page still works with the system's fonts; the browser tests notice.
  message(WARNING "front-end files from npm are missing (run scripts/install-deps): ${_tarn_missing}")
endif()
