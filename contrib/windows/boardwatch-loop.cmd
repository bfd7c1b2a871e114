@echo off
rem Keeps boardwatch running: starts it again ten seconds after it lost the
rem board (exit status 1) or failed (217), and ends after the orderly end
rem (status 0: the board's switch was turned off).
rem
rem Keep this file beside boardwatch.exe. The board's address and port come
rem from BOARDWATCH_ADDRESS and BOARDWATCH_PORT when they are set, otherwise
rem from the two lines below. The trace goes to this console; to keep it,
rem run: boardwatch-loop.cmd >> boardwatch.log
setlocal
if not defined BOARDWATCH_ADDRESS set BOARDWATCH_ADDRESS=127.0.0.1
if not defined BOARDWATCH_PORT set BOARDWATCH_PORT=8888
set ANSWERS=%TEMP%\boardwatch-answers.txt

rem The answers to the two prompts, one line each. Redirections come first
rem so that no blank and no digit before ">" can slip into an answer.
>"%ANSWERS%" echo %BOARDWATCH_ADDRESS%
>>"%ANSWERS%" echo %BOARDWATCH_PORT%

:run
"%~dp0boardwatch.exe" <"%ANSWERS%"
set STATUS=%ERRORLEVEL%
if %STATUS% EQU 0 goto done
echo boardwatch ended with status %STATUS%; starting it again in 10 seconds.
rem ping waits a second between its echoes (11 echoes: 10 seconds). Unlike
rem timeout it works without a console too, as in a scheduled task.
ping -n 11 127.0.0.1 >nul
goto run

:done
del "%ANSWERS%"
endlocal
