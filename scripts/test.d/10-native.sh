# The native build: unit tests and end-to-end tests.
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev zlib1g-dev chromium pkg-config \
  libmosquitto-dev mosquitto openssl nlohmann-json3-dev
cmake --preset default
cmake --build --preset default
ctest --preset default
