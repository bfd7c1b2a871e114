@echo off
rem Adds a board for boardwatch to supervise from each logon on: asks for its
rem name, address and port, and hands them to boardwatch-boards, which checks
rem them and says what it did.
setlocal
set HERE=%~dp0
echo Add a board for boardwatch to supervise.
echo.
set NAME=
set ADDRESS=
set PORT=
set /p NAME=Name (letters, digits, - and _): 
set /p ADDRESS=IPv4 address, for example 192.168.1.177: 
set /p PORT=UDP port [8888]: 
if "%PORT%"=="" set PORT=8888
"%HERE%boardwatch-boards.exe" add "%NAME%" "%ADDRESS%" "%PORT%"
echo.
echo The boards now:
"%HERE%boardwatch-boards.exe" list
pause
