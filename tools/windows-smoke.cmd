@echo off
rem Smoke check of a release on Windows: orvloadercheck.exe tries our loader
rem game\dinput8.dll alone in a folder; then it starts server\orvaned.exe, two
rem orvbot.exe that join and chat, then two orvgame.exe (the game stand-in) with
rem game\Vantor.dll and game\orvclient.asi (as orvclient.dll) playing the
rem scripted two-player game of tools/play.sh (alice.script, bob.script), and
rem judges what each saw against expect.txt with orvexpect.exe: joins, chat
rem under the US and the Russian layout, a walk, a quit. Ends with one line
rem "smoke: N passed, N failed".
rem Needs nothing but the release folder (game\, server\, smoke\).
rem Usage: smoke\windows-smoke.cmd [PORT]   (default 47777; UDP on 127.0.0.1)
setlocal EnableExtensions EnableDelayedExpansion
if "%~1"=="/?" goto usage
if /i "%~1"=="--help" goto usage

set "SMOKE=%~dp0"
set "SMOKE=%SMOKE:~0,-1%"
for %%I in ("%SMOKE%\..") do set "ROOT=%%~fI"
set "PORT=%~1"
if "%PORT%"=="" set "PORT=47777"
set "WORK=%TEMP%\orvane-smoke-%RANDOM%%RANDOM%"
set "BASEPATH=%PATH%"
set /a OWN_PASSED=0, OWN_FAILED=0
mkdir "%WORK%" || (echo smoke: cannot create %WORK% & exit /b 1)
rem The expectations hold Cyrillic in UTF-8: the console shows them in code page 65001.
for /f "tokens=2 delims=:." %%c in ('chcp') do set /a OLDCP=%%c
chcp 65001 >nul
echo smoke: release %ROOT%, work folder %WORK%, port %PORT%

for %%F in ("%ROOT%\server\orvaned.exe" "%ROOT%\server\enet.dll" "%ROOT%\game\Vantor.dll" "%ROOT%\game\orvclient.asi" "%ROOT%\game\dinput8.dll" "%ROOT%\game\enet.dll" "%SMOKE%\orvbot.exe" "%SMOKE%\orvgame.exe" "%SMOKE%\orvexpect.exe" "%SMOKE%\expect.txt" "%SMOKE%\alice.script" "%SMOKE%\bob.script") do (
  if not exist %%F (echo FAIL: %%~F is missing& set /a OWN_FAILED+=1)
)

rem --- our loader, alone in a folder: DirectInput handed on, what it loads logged
if not exist "%SMOKE%\orvloadercheck.exe" goto server
"%SMOKE%\orvloadercheck.exe" "%ROOT%\game\dinput8.dll" "%WORK%\loader" >"%WORK%\loader.txt" 2>&1
if errorlevel 1 (echo FAIL: the loader check: & type "%WORK%\loader.txt" & set /a OWN_FAILED+=1) else (echo pass: dinput8.dll hands DirectInput on and logs what it loads& set /a OWN_PASSED+=1)

:server
rem --- the server ---------------------------------------------------------------
rem Its console is off (input from NUL); its lines go to orvaned.txt.
set "PATH=%ROOT%\server;%BASEPATH%"
start "" /b "%ROOT%\server\orvaned.exe" --port %PORT% <nul >"%WORK%\orvaned.txt" 2>&1
call :wait_for "%WORK%\orvaned.txt" "Server started" 10
if errorlevel 1 (echo FAIL: orvaned.exe did not start: & type "%WORK%\orvaned.txt" & set /a OWN_FAILED+=1 & goto judge)
echo pass: orvaned.exe started
set /a OWN_PASSED+=1

rem --- two bots: alice stays a while, bob joins, says one line and leaves -------
if not exist "%SMOKE%\orvbot.exe" goto games
start "" /b "%SMOKE%\orvbot.exe" --host 127.0.0.1 --port %PORT% --name alice --linger 5000 <nul >"%WORK%\alice-bot.txt" 2>&1
call :wait_for "%WORK%\orvaned.txt" "New player connected" 10
(echo hello all)| "%SMOKE%\orvbot.exe" --host 127.0.0.1 --port %PORT% --name bob --linger 1000 >"%WORK%\bob-bot.txt" 2>&1
call :wait_gone orvbot.exe 15

:games
rem --- two games with the client plug-in, each in its own folder ---------------
if not exist "%SMOKE%\orvgame.exe" goto judge
for %%P in (alice bob) do (
  mkdir "%WORK%\%%P"
  copy /y "%ROOT%\game\Vantor.dll" "%WORK%\%%P\" >nul
  copy /y "%ROOT%\game\orvclient.asi" "%WORK%\%%P\orvclient.dll" >nul
  copy /y "%ROOT%\game\enet.dll" "%WORK%\%%P\" >nul
  copy /y "%SMOKE%\%%P.script" "%WORK%\%%P\script.txt" >nul
  (echo Port=%PORT%& echo ServerIP=127.0.0.1& echo PlayerName=%%P)>"%WORK%\%%P\mp.ini"
  set "PATH=%WORK%\%%P;%BASEPATH%"
  start "" /b "%SMOKE%\orvgame.exe" --dir "%WORK%\%%P" --plugin "%WORK%\%%P\orvclient.dll" --script "%WORK%\%%P\script.txt" --record "%WORK%\%%P\record.jsonl" --frame-sleep-ms 16 <nul >"%WORK%\%%P\orvgame.txt" 2>&1
)
set "PATH=%BASEPATH%"
call :wait_gone orvgame.exe 60
if errorlevel 1 (echo FAIL: the games did not end within 60 s& set /a OWN_FAILED+=1) else (echo pass: both games ran to their end& set /a OWN_PASSED+=1)

:judge
rem --- what each saw ---------------------------------------------------------------
set /a CHECK_PASSED=0, CHECK_FAILED=0
if exist "%SMOKE%\orvexpect.exe" (
  "%SMOKE%\orvexpect.exe" "%SMOKE%\expect.txt" alice-bot="%WORK%\alice-bot.txt" bob-bot="%WORK%\bob-bot.txt" alice="%WORK%\alice\record.jsonl" bob="%WORK%\bob\record.jsonl" >"%WORK%\checks.txt" 2>&1
  type "%WORK%\checks.txt"
  for /f "tokens=2,4" %%a in ('findstr /b /c:"checks: " "%WORK%\checks.txt"') do set /a CHECK_PASSED=%%a, CHECK_FAILED=%%b
)
rem Only the programs of this release folder are stopped, none of the same name elsewhere.
powershell -NoProfile -Command "Get-Process orvaned,orvbot,orvgame -ErrorAction SilentlyContinue | Where-Object { $_.Path -like '%ROOT%\*' } | Stop-Process -Force" >nul 2>&1
set /a PASSED=OWN_PASSED+CHECK_PASSED, FAILED=OWN_FAILED+CHECK_FAILED
if %FAILED% gtr 0 (echo smoke: the records, transcripts and logs are in %WORK%) else (rd /s /q "%WORK%" 2>nul)
if defined OLDCP chcp %OLDCP% >nul
echo smoke: %PASSED% passed, %FAILED% failed
if %FAILED% gtr 0 exit /b 1
exit /b 0

rem :wait_for FILE TEXT SECONDS - errorlevel 0 once FILE holds TEXT, 1 after SECONDS
:wait_for
for /l %%S in (1,1,%~3) do (
  findstr /c:"%~2" "%~1" >nul 2>&1 && exit /b 0
  ping -n 2 127.0.0.1 >nul
)
findstr /c:"%~2" "%~1" >nul 2>&1 && exit /b 0
exit /b 1

rem :wait_gone IMAGE SECONDS - errorlevel 0 once no IMAGE runs, 1 after SECONDS
:wait_gone
for /l %%S in (1,1,%~2) do (
  tasklist /fi "imagename eq %~1" 2>nul | find /i "%~1" >nul || exit /b 0
  ping -n 2 127.0.0.1 >nul
)
exit /b 1

:usage
echo usage: smoke\windows-smoke.cmd [PORT]
echo Runs orvaned.exe, two orvbot.exe and two orvgame.exe with the client plug-in from
echo this release folder on 127.0.0.1 (default UDP port 47777), checks what each saw
echo and ends with "smoke: N passed, N failed" (exit code 1 when something failed).
exit /b 0
