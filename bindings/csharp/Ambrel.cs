// The machine's battery state through the ambrel library, for C# and any
// .NET or Mono host: drop this file into a project and ship the library
// beside the program (ambrel.dll on Windows, libambrel.so on Linux).
//
//     string battery = Ambrel.Status();   // {"present":true,"percent":87,...}
//     string picture = Ambrel.Power();    // {"ac_online":false,...,"batteries":[...]}
//
// Each call asks the system afresh and returns the library's JSON text as a
// .NET string (docs/answers.md documents every member); parse it with the
// JSON library of your choice. Safe from any thread: the library's answers
// live in buffers the whole process shares, so every call and its copy take
// one lock.
//
// To follow the power as it changes, a Watch hears the system's
// announcements:
//
//     using (Ambrel.Watch changes = Ambrel.Watch.Open())   // null: ask on a timer instead
//     {
//         changes.PowerChanged += (sender, e) => Show(Ambrel.Power());
//     }
using System;
using System.Runtime.InteropServices;
using System.Threading;
using Microsoft.Win32.SafeHandles;

public static class Ambrel
{
    // "ambrel" finds ambrel.dll on Windows and libambrel.so elsewhere.
    private const string LibraryName = "ambrel";

    private static readonly object Gate = new object();

    // The texts stay in the library's static storage: they come back as
    // IntPtr, because the marshaller would free a returned string, and they
    // are UTF-8, not the ANSI code page.
    [DllImport(LibraryName, EntryPoint = "ambrel_status", CallingConvention = CallingConvention.Cdecl)]
    private static extern IntPtr ambrel_status();

    [DllImport(LibraryName, EntryPoint = "ambrel_power", CallingConvention = CallingConvention.Cdecl)]
    private static extern IntPtr ambrel_power();

    [DllImport(LibraryName, EntryPoint = "ambrel_watch_open", CallingConvention = CallingConvention.Cdecl)]
    private static extern IntPtr ambrel_watch_open();

    [DllImport(LibraryName, EntryPoint = "ambrel_watch_wait", CallingConvention = CallingConvention.Cdecl)]
    private static extern int ambrel_watch_wait(IntPtr watch, int timeoutMs);

    [DllImport(LibraryName, EntryPoint = "ambrel_watch_handle", CallingConvention = CallingConvention.Cdecl)]
    private static extern IntPtr ambrel_watch_handle(IntPtr watch);

    [DllImport(LibraryName, EntryPoint = "ambrel_watch_close", CallingConvention = CallingConvention.Cdecl)]
    private static extern void ambrel_watch_close(IntPtr watch);

    /// <summary>ambrel_status's answer: the machine's battery, as JSON text.</summary>
    public static string Status()
    {
        lock (Gate)
        {
            return Marshal.PtrToStringUTF8(ambrel_status());
        }
    }

    /// <summary>ambrel_power's answer: the power source and every battery, as JSON text.</summary>
    public static string Power()
    {
        lock (Gate)
        {
            return Marshal.PtrToStringUTF8(ambrel_power());
        }
    }

    /// <summary>
    /// The system's announcements of power changes (Linux: the kernel's
    /// power_supply events; Windows: the power source and charge
    /// notifications). A burst of announcements is one change. Wait with
    /// WaitForChange, or take the PowerChanged event, not both.
    /// </summary>
    public sealed class Watch : IDisposable
    {
        private readonly object gate = new object();
        private IntPtr watch;
        private Thread listener;
        private volatile bool closing;
        private EventHandler powerChanged;

        private Watch(IntPtr watch)
        {
            this.watch = watch;
        }

        /// <summary>Starts listening; null when power changes cannot be heard here.</summary>
        public static Watch Open()
        {
            IntPtr watch = ambrel_watch_open();
            return watch == IntPtr.Zero ? null : new Watch(watch);
        }

        /// <summary>
        /// Blocks until a power change is announced and its burst has settled
        /// (true), or the timeout passes first (false; Timeout.InfiniteTimeSpan:
        /// no limit). Throws InvalidOperationException when the watch has failed
        /// (dispose it and ask on a timer) or PowerChanged is in use.
        /// </summary>
        public bool WaitForChange(TimeSpan timeout)
        {
            if (listener != null) throw new InvalidOperationException("PowerChanged takes the changes");
            return Wait(timeout == Timeout.InfiniteTimeSpan ? -1 : (int)Math.Min(Math.Max(timeout.TotalMilliseconds, 0), int.MaxValue));
        }

        private bool Wait(int timeoutMs)
        {
            lock (gate)
            {
                if (watch == IntPtr.Zero) throw new ObjectDisposedException("Ambrel.Watch");
                int told = ambrel_watch_wait(watch, timeoutMs);
                if (told < 0) throw new InvalidOperationException("the watch failed: dispose it and ask on a timer");
                return told == 1;
            }
        }

        /// <summary>
        /// Windows: signalled while a change is pending; after it fires, call
        /// WaitForChange(TimeSpan.Zero), which is true once the burst has
        /// settled. Elsewhere the library's handle is a file descriptor, no
        /// WaitHandle: use WaitForChange or PowerChanged there.
        /// </summary>
        public WaitHandle WaitHandle
        {
            get
            {
                if (Environment.OSVersion.Platform != PlatformID.Win32NT)
                    throw new PlatformNotSupportedException("a WaitHandle is Windows' only");
                lock (gate)
                {
                    if (watch == IntPtr.Zero) throw new ObjectDisposedException("Ambrel.Watch");
                    return new LibraryWaitHandle(ambrel_watch_handle(watch));
                }
            }
        }

        private sealed class LibraryWaitHandle : WaitHandle
        {
            public LibraryWaitHandle(IntPtr handle)
            {
                SafeWaitHandle = new SafeWaitHandle(handle, false);   // the watch's own: never closed here
            }
        }

        /// <summary>
        /// Raised on a thread of the watch's own after each change, once its
        /// burst has settled. The thread starts with the first handler and
        /// looks for the end of the watch once a second.
        /// </summary>
        public event EventHandler PowerChanged
        {
            add
            {
                lock (gate)
                {
                    powerChanged += value;
                    if (listener == null)
                    {
                        listener = new Thread(Listen) { IsBackground = true, Name = "ambrel watch" };
                        listener.Start();
                    }
                }
            }
            remove
            {
                lock (gate)
                {
                    powerChanged -= value;
                }
            }
        }

        private void Listen()
        {
            try
            {
                while (!closing)
                {
                    if (Wait(1000))
                    {
                        EventHandler handlers;
                        lock (gate) handlers = powerChanged;
                        if (handlers != null) handlers(this, EventArgs.Empty);
                    }
                }
            }
            catch (ObjectDisposedException)
            {
            }
            catch (InvalidOperationException)
            {
                // The watch failed: no more changes come.
            }
        }

        /// <summary>Stops listening and frees the watch.</summary>
        public void Dispose()
        {
            closing = true;
            Thread running = listener;
            if (running != null && running != Thread.CurrentThread) running.Join();
            lock (gate)
            {
                if (watch != IntPtr.Zero)
                {
                    ambrel_watch_close(watch);
                    watch = IntPtr.Zero;
                }
            }
        }
    }
}
