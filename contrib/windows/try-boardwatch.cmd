@echo off
rem Tries boardwatch without a board: starts the simulated board in a window
rem of its own (six cycles with the switch on, motion in the middle two, then
rem the switch goes off) and boardwatch against it in this window.
setlocal
set HERE=%~dp0
rem boardwatch plays its alarm from this fixed path only.
set ALARM=C:\tmp\klaxon-short.wav
if not exist "%ALARM%" (
  if not exist C:\tmp mkdir C:\tmp
  copy /y "%HERE%klaxon-short.wav" "%ALARM%" >nul
)
start "boardsim, the simulated board" "%HERE%boardsim.exe" --cycles 6 --motion 011000
rem A second for the board to listen: ping waits a second between its echoes.
ping -n 2 127.0.0.1 >nul
(echo 127.0.0.1& echo 8888) | "%HERE%boardwatch.exe"
echo.
echo boardwatch ended with status %ERRORLEVEL% (0: the board's switch went off).
pause
