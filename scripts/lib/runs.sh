# shellcheck shell=bash disable=SC2154  # board_events comes from board.sh
# What a run of boardwatch against the simulated board must show, for the
# suites that run the shipped programs; sourced after board.sh (fail_run
# shows the board's log) and after fail is defined.

# fail_run <output> <message>: fails, showing how the run and the board ended.
fail_run() {
  fail "$2; boardwatch's last lines:"$'\n'"$(tail -n 5 "$1")"$'\n'"boardsim's:"$'\n'"$(tail -n 5 "$board_events")"
}

# expect_prompts <output>: boardwatch began with its two prompts.
expect_prompts() {
  [[ $(head -c 200 "$1") == "Enter Arduino IP Address: ["*"]: Enter the Arduino's UDP port[8888]: "* ]] ||
    fail_run "$1" "boardwatch did not start with its two prompts"
}

# expect_lost_board <status> <output>: boardwatch showed both prompts, then
# gave up on a board that did not answer, with exit status 1.
expect_lost_board() {
  [ "$1" -eq 1 ] || fail_run "$2" "boardwatch ended with status $1, not 1"
  expect_prompts "$2"
  [ "$(tail -n 1 "$2")" = $'p2a_getStr returned false\r' ] || fail_run "$2" "boardwatch's last line is wrong"
}

# expect_orderly_end <output>: a run that ended as the board's switch went off.
expect_orderly_end() {
  expect_prompts "$1"
  [ "$(tail -n 1 "$1")" = $'  HR_SocketClose: \r' ] || fail_run "$1" "boardwatch's last line is not the orderly end's"
}
