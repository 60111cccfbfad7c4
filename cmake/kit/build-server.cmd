@echo off
rem Builds the duDiv library a Teamcenter server loads (duDiv.dll) and
rem dudiv-capture.exe (the program that writes a fixture from the server's
rem data), against the site's SDK, with one of this kit's CMake presets, and
rem checks both with the dudiv command of the same release. Both and the
rem check's result land in one folder.
rem
rem   build-server.cmd --sdk DIR --header FILE [--libraries LIST]
rem                    [--preset vs2022-x64|vs2019-x64] [--out DIR]
rem
rem   --sdk DIR         the SDK's folder, for example %TC_ROOT%: its include
rem                     folder is searched for headers, and its lib folder
rem                     holds the server's import libraries unless
rem                     --libraries names them
rem   --header FILE     the site's header that includes the SDK's ITK headers
rem   --libraries LIST  the import libraries to link, separated by ';' and the
rem                     whole list in double quotes (default: DIR\lib\libepm.lib
rem                     and the other nine of docs\deployment.md)
rem   --preset NAME     vs2022-x64 (default) or vs2019-x64
rem   --out DIR         where duDiv.dll, dudiv-capture.exe and check.txt go
rem                     (default: .\server-library)
rem
rem Run it from a "x64 Native Tools Command Prompt" of Visual Studio, with
rem CMake 3.20 or later on the PATH. Exit status: 0 when both were built
rem and `dudiv inspect` accepts both, 1 when the build failed or the check
rem refused either, 2 for a wrong command line.
setlocal EnableExtensions EnableDelayedExpansion

set "KIT=%~dp0"
if "%KIT:~-1%"=="\" set "KIT=%KIT:~0,-1%"
set "SDK="
set "HEADER="
set "LIBRARIES="
set "PRESET=vs2022-x64"
set "OUT=%CD%\server-library"

:arguments
if "%~1"=="" goto :checked
if /i "%~1"=="--sdk" (set "SDK=%~2" & shift & shift & goto :arguments)
if /i "%~1"=="--header" (set "HEADER=%~2" & shift & shift & goto :arguments)
if /i "%~1"=="--libraries" (set "LIBRARIES=%~2" & shift & shift & goto :arguments)
if /i "%~1"=="--preset" (set "PRESET=%~2" & shift & shift & goto :arguments)
if /i "%~1"=="--out" (set "OUT=%~2" & shift & shift & goto :arguments)
echo build-server: unknown argument "%~1" 1>&2
goto :usage

:checked
if "%SDK%"=="" goto :usage
if "%HEADER%"=="" goto :usage
if /i not "%PRESET%"=="vs2022-x64" if /i not "%PRESET%"=="vs2019-x64" (
  echo build-server: --preset is vs2022-x64 or vs2019-x64, not "%PRESET%" 1>&2
  goto :usage
)
if not exist "%SDK%\" (
  echo build-server: the SDK folder "%SDK%" does not exist 1>&2
  exit /b 1
)
if not exist "%HEADER%" (
  echo build-server: the header "%HEADER%" does not exist 1>&2
  exit /b 1
)
for %%F in ("%HEADER%") do set "HEADER=%%~fF"
for %%F in ("%SDK%") do set "SDK=%%~fF"
if "%LIBRARIES%"=="" (
  for %%N in (epm tccore ps bom tc sa pom fclasses base_utils ae) do (
    if "!LIBRARIES!"=="" (set "LIBRARIES=%SDK%\lib\lib%%N.lib") else (set "LIBRARIES=!LIBRARIES!;%SDK%\lib\lib%%N.lib")
  )
)

rem CMake takes forward slashes in paths; the presets read these three.
set "DUDIV_ITK_HEADER=%HEADER:\=/%"
set "DUDIV_ITK_INCLUDE_DIRS=%SDK:\=/%/include"
set "DUDIV_ITK_LIBRARIES=%LIBRARIES:\=/%"

if not exist "%KIT%\build\" mkdir "%KIT%\build"
set "LOG=%KIT%\build\%PRESET%.log"
echo build-server: building with the preset %PRESET% (log: %LOG%)
pushd "%KIT%"
cmake --preset %PRESET% > "%LOG%" 2>&1 && cmake --build --preset %PRESET% >> "%LOG%" 2>&1
set "STATUS=%ERRORLEVEL%"
popd
if not "%STATUS%"=="0" (
  type "%LOG%" 1>&2
  echo build-server: the build failed; the whole output is in %LOG% 1>&2
  exit /b 1
)

set "DUDIV=%KIT%\..\dudiv-offline-only\dudiv.exe"
if not exist "%DUDIV%" (
  echo build-server: no dudiv beside the kit ^(%DUDIV%^) to check the build with 1>&2
  exit /b 1
)
set "BUILT=%KIT%\build\%PRESET%\bin\Release"
if not exist "%OUT%\" mkdir "%OUT%"
type nul > "%OUT%\check.txt"
set "REFUSED=0"
rem Each written then renamed: a folder that held an earlier build never
rem holds half of this one.
for %%F in (duDiv.dll dudiv-capture.exe) do (
  if not exist "%BUILT%\%%F" (
    echo build-server: the build made no %BUILT%\%%F 1>&2
    exit /b 1
  )
  copy /y "%BUILT%\%%F" "%OUT%\%%F.new" > nul || exit /b 1
  move /y "%OUT%\%%F.new" "%OUT%\%%F" > nul || exit /b 1
  echo build-server: built %OUT%\%%F
  "%DUDIV%" inspect "%OUT%\%%F" >> "%OUT%\check.txt" 2>&1 || set "REFUSED=1"
)
type "%OUT%\check.txt"
if not "%REFUSED%"=="0" (
  echo build-server: dudiv inspect refused the build ^(see %OUT%\check.txt^) 1>&2
  exit /b 1
)
echo build-server: the library and dudiv-capture may be deployed; the check is in %OUT%\check.txt
exit /b 0

:usage
echo usage: build-server.cmd --sdk DIR --header FILE [--libraries LIST] [--preset vs2022-x64^|vs2019-x64] [--out DIR] 1>&2
exit /b 2
