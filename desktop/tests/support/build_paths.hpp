// Where this build put the program and its helpers, and where its sources
// are: answered by a source generated at configure time (see
// desktop/CMakeLists.txt), so that no test file's compile line names a path.
#pragma once

const char* tarn_test_binary();
const char* tarn_test_bridge_source_dir();
const char* tarn_test_desktop_source_dir();
const char* tarn_test_nolock_preload();
const char* tarn_test_fakehost();

#define TARN_BINARY (tarn_test_binary())
#define TARN_BRIDGE_SOURCE_DIR (tarn_test_bridge_source_dir())
#define TARN_DESKTOP_SOURCE_DIR (tarn_test_desktop_source_dir())
#define TARN_NOLOCK_PRELOAD (tarn_test_nolock_preload())
