# The native build: unit tests and end-to-end tests.
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev zlib1g-dev chromium
cmake --preset default
cmake --build --preset default
ctest --preset default
