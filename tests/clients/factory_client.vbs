' A late-binding client of the server, as a script application uses it:
' creates the factory by its ProgID and calls every method of its interface.
' Prints one line per check and a closing count (the script host's exit code
' does not show a script error, so the caller reads the count).
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Sub Check(ok, what)
  If ok Then
    passed = passed + 1
    WScript.Echo "ok   " & what
  Else
    failed = failed + 1
    WScript.Echo "FAIL " & what
  End If
End Sub

Dim factory, progress, total, count, started, manikin, id, address, port, ret
Set factory = CreateObject("Orlenspire2.ManikinFactory")
Check IsObject(factory), "created by ProgID"

progress = -7 : total = -7
factory.getProgress progress, total
Check progress = 0 And total = 1785, "progress before any detection is 0 of 1785 (" & progress & "/" & total & ")"
Check factory.getNumberOfManikins() = 0, "no manikins before a detection"

Check factory.AllowManikin("NONE") = True, "AllowManikin NONE"
Check factory.AllowManikin("MIMLET") = True, "AllowManikin MIMLET"
Check factory.AllowManikin("all") = False, "AllowManikin is case-sensitive"
Check factory.AllowManikin("ALL") = True, "AllowManikin ALL"
Check factory.SetMaxNumberOfManikins(0) = True, "SetMaxNumberOfManikins 0"
Check factory.CancelInitialisation() = False, "nothing to cancel"

Check factory.initAll(1) = True, "initAll starts a detection"
started = Timer
' Polls without sleeping: Wine's script host has no WScript.Sleep.
Do
  factory.getProgress progress, total
  If progress = -1 Or Timer - started > 60 Then Exit Do
Loop
Check progress = -1, "the detection ends with progress -1"
count = factory.getNumberOfManikins()
Check count = 0, "no manikin is connected (" & count & ")"

On Error Resume Next
Set manikin = Nothing
Set manikin = factory.getManikin(1)
Check Err.Number <> 0, "getManikin past the end fails (" & Hex(Err.Number) & ")"
Check manikin Is Nothing, "and hands out nothing"
Err.Clear
On Error GoTo 0

factory.ShowDebug False
factory.StartSearchForNetworkedManikins
id = "x" : address = "y" : port = 5
ret = factory.GetNetworkedManikinInfo(0, id, address, port)
Check ret = False And id = "x" And port = 5, "no networked manikin heard; outputs untouched"
Check factory.AllowNetworkManikin("", "", 0) = False, "nothing to allow"

Set factory = Nothing
WScript.Echo passed & " passed, " & failed & " failed"
WScript.Quit failed
