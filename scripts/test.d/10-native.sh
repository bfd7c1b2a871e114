# The native build: unit tests and end-to-end tests.
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev zlib1g-dev chromium pkg-config \
  libmosquitto-dev mosquitto openssl nlohmann-json3-dev
cmake --preset default
cmake --build --preset default
# The tests labelled long measure over minutes and mostly wait: they run
# beside the others, their output shown once both are done.
long_log=$(mktemp)
ctest --preset default -L long >"$long_log" 2>&1 &
long_tests=$!
ctest --preset default -LE long
long_status=0
wait "$long_tests" || long_status=$?
cat "$long_log"
rm -f "$long_log"
[ "$long_status" -eq 0 ]
