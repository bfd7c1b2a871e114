@echo off
rem Keeps a board supervised: runs boardwatch, and starts it again one
rem second after every end, the orderly one (status 0: the board's switch
rem was turned off) included, so that turning the switch off pauses the
rem supervision until it is turned on again. Close the window, press
rem Ctrl-C, or end the scheduled task to stop it.
rem
rem Keep this file beside boardwatch.exe. The answers to boardwatch's two
rem prompts come from boardwatch.answers in this folder: the board's address
rem on the first line, its port on the second. Without that file boardwatch
rem takes its defaults (127.0.0.1, port 8888). The trace goes to this window.
setlocal
set HERE=%~dp0
set ANSWERS=%HERE%boardwatch.answers
rem boardwatch plays its alarm from this fixed path only.
set ALARM=C:\tmp\klaxon-short.wav

:run
if not exist "%ALARM%" (
  if not exist C:\tmp mkdir C:\tmp
  copy /y "%HERE%klaxon-short.wav" "%ALARM%" >nul
)
if exist "%ANSWERS%" (
  "%HERE%boardwatch.exe" <"%ANSWERS%"
) else (
  "%HERE%boardwatch.exe" <nul
)
echo boardwatch ended with status %ERRORLEVEL%; starting it again in 1 second.
rem ping waits a second between its two echoes of this computer. Unlike
rem timeout it works without a console too, as in a scheduled task.
ping -n 2 127.0.0.1 >nul
goto run
