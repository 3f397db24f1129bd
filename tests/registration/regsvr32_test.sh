#!/usr/bin/env bash
# Registers the server DLL with regsvr32, checks every key the registration
# writes, runs a late-binding script client against the registered server,
# then unregisters and checks that the keys are gone and the kept ones stay.
#   regsvr32_test.sh DLL CLIENT.vbs
set -u
dll=$(winepath -w "$1")
client=$2
clsid='{96ADB0D7-F265-4421-B2D1-66AD182EDD91}'
libid='{96DABC5A-9A2F-4006-B7FA-D075AAC6F687}'
passed=0 failed=0

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
  fi
}

# The data of a value (the default value when NAME is empty), or nothing.
value() {
  local key=$1 name=${2:-} out
  if [ -z "$name" ]; then
    out=$(wine reg query "$key" /ve 2>/dev/null | tr -d '\r')
  else
    out=$(wine reg query "$key" /v "$name" 2>/dev/null | tr -d '\r')
  fi
  echo "$out" | sed -n 's/^ *\S\+ \+REG_\(SZ\|DWORD\) \+//p' | head -1
}
key_exists() { wine reg query "$1" >/dev/null 2>&1; }
key_missing() { ! key_exists "$1"; }
equals() { [ "$1" = "$2" ] || { echo "  got '$1', expected '$2'"; return 1; }; }

# A leftover below the class key must go: that key is removed and written anew.
wine reg add "HKCR\\CLSID\\$clsid\\Leftover" /f >/dev/null 2>&1

check "regsvr32 registers" wine regsvr32 /s "$dll"

check "versioned ProgID" equals "$(value 'HKCR\Orlenspire2.ManikinFactory.1')" "ManikinFactory Class"
check "versioned ProgID's CLSID" equals "$(value 'HKCR\Orlenspire2.ManikinFactory.1\CLSID')" "$clsid"
check "ProgID" equals "$(value 'HKCR\Orlenspire2.ManikinFactory')" "ManikinFactory Class"
check "ProgID's CLSID" equals "$(value 'HKCR\Orlenspire2.ManikinFactory\CLSID')" "$clsid"
check "ProgID's CurVer" equals "$(value 'HKCR\Orlenspire2.ManikinFactory\CurVer')" "Orlenspire2.ManikinFactory.1"
check "class key" equals "$(value "HKCR\\CLSID\\$clsid")" "ManikinFactory Class"
check "class ProgID" equals "$(value "HKCR\\CLSID\\$clsid\\ProgID")" "Orlenspire2.ManikinFactory.1"
check "class VersionIndependentProgID" \
  equals "$(value "HKCR\\CLSID\\$clsid\\VersionIndependentProgID")" "Orlenspire2.ManikinFactory"
check "class Programmable" key_exists "HKCR\\CLSID\\$clsid\\Programmable"
check "server path" equals "$(value "HKCR\\CLSID\\$clsid\\InprocServer32")" "$dll"
check "Apartment threading model" \
  equals "$(value "HKCR\\CLSID\\$clsid\\InprocServer32" ThreadingModel)" "Apartment"
check "class TypeLib" equals "$(value "HKCR\\CLSID\\$clsid\\TypeLib")" "$libid"
check "leftover removed" key_missing "HKCR\\CLSID\\$clsid\\Leftover"
check "type library registered" key_exists "HKCR\\TypeLib\\$libid\\2.1"
check "type library path" equals "$(value "HKCR\\TypeLib\\$libid\\2.1\\0\\win32")" "$dll"

# A registered server is found by its ProgID by a real script client.
out=$(cd "$(dirname "$client")" && wine cscript "$(basename "$client")" 2>/dev/null | tr -d '\r')
echo "$out" | grep -v '^ok ' | grep -v 'passed,'
check "script client" bash -c "echo \"\$0\" | grep -Eq '^[1-9][0-9]* passed, 0 failed$'" "$out"

check "regsvr32 unregisters" wine regsvr32 /u /s "$dll"
check "versioned ProgID removed" key_missing 'HKCR\Orlenspire2.ManikinFactory.1'
check "ProgID removed" key_missing 'HKCR\Orlenspire2.ManikinFactory'
check "class key removed" key_missing "HKCR\\CLSID\\$clsid"
check "CLSID kept" key_exists 'HKCR\CLSID'
check "type library unregistered" key_missing "HKCR\\TypeLib\\$libid\\2.1"
check "unregistering again succeeds" wine regsvr32 /u /s "$dll"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
