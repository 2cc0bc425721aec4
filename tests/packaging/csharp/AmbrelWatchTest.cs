// Ambrel.Watch under Mono against the real library, in a network namespace
// of its own where the test sends the kernel's events: WaitForChange is true
// on a power_supply event and false on a timeout; PowerChanged is raised.
//     mono AmbrelWatchTest.exe SEND_UEVENT
using System;
using System.Diagnostics;
using System.Threading;

public static class AmbrelWatchTest
{
    private static int failures;

    private static void Check(string what, bool holds)
    {
        Console.WriteLine("{0}: {1}", holds ? "ok" : "FAILED", what);
        if (!holds) ++failures;
    }

    private static void SendLater(string send, string subsystem)
    {
        new Thread(() =>
        {
            Thread.Sleep(100);
            Process.Start(send, subsystem + " BAT0 1").WaitForExit();
        }).Start();
    }

    public static int Main(string[] args)
    {
        string send = args[0];
        using (Ambrel.Watch changes = Ambrel.Watch.Open())
        {
            Check("a watch opens", changes != null);
            if (changes == null) return 1;
            SendLater(send, "power_supply");
            var clock = Stopwatch.StartNew();
            Check("WaitForChange is true on a power_supply event", changes.WaitForChange(TimeSpan.FromSeconds(5)));
            Check("within a second", clock.ElapsedMilliseconds < 1000);
            SendLater(send, "usb");
            Check("WaitForChange is false on a timeout with only other events",
                  !changes.WaitForChange(TimeSpan.FromMilliseconds(400)));
        }
        using (Ambrel.Watch changes = Ambrel.Watch.Open())
        {
            var raised = new ManualResetEvent(false);
            changes.PowerChanged += (sender, e) => raised.Set();
            SendLater(send, "power_supply");
            Check("PowerChanged is raised within a second", raised.WaitOne(1000));
        }
        return failures == 0 ? 0 : 1;
    }
}
