"""The Python module over the real library: run in a private mount namespace
with the dual-battery fixture over /sys/class/power_supply, and a network
namespace of its own, where the test sends the kernel's power_supply events.
    python_binding_test.py LIBRARY FIXTURE"""
import asyncio
import json
import os
import re
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bindings", "python"))
import ambrel  # noqa: E402

LIBRARY, FIXTURE = sys.argv[1], sys.argv[2]


def expected(name):
    with open(os.path.join(FIXTURE, name), encoding="utf-8") as f:
        return json.load(f)


class module(unittest.TestCase):
    def test_status_and_power_are_the_parsed_answers(self):
        library = ambrel.Library(LIBRARY)
        self.assertEqual(library.status(), expected("expected.txt"))
        self.assertEqual(library.power(), expected("expected-power.txt"))
        self.assertEqual(library.power()["batteries"][1]["charge_limit_pct"], 80)

    def test_module_functions_use_the_library_load_chose(self):
        self.assertEqual(ambrel.load(LIBRARY).path, LIBRARY)
        self.assertEqual(ambrel.status(), expected("expected.txt"))
        self.assertEqual(ambrel.power()["state"], "discharging")

    def test_the_library_is_found_by_its_file_name(self):
        # The test runs with the library's folder on the loader's path.
        self.assertEqual(ambrel.Library().power(), expected("expected-power.txt"))

    def test_many_threads_each_get_whole_answers(self):
        library = ambrel.Library(LIBRARY)
        status, power = expected("expected.txt"), expected("expected-power.txt")
        wrong = []

        def caller():
            for _ in range(200):
                if library.status() != status or library.power() != power:
                    wrong.append(1)

        threads = [threading.Thread(target=caller) for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(wrong, [])

    def test_a_library_that_cannot_be_loaded_is_a_clear_error(self):
        with self.assertRaises(ambrel.AmbrelError) as caught:
            ambrel.Library("/nonexistent/libambrel.so.1")
        self.assertIn("cannot load the ambrel library '/nonexistent/libambrel.so.1'", str(caught.exception))
        self.assertIsInstance(caught.exception, OSError)

    def test_another_library_is_a_clear_error(self):
        with self.assertRaises(ambrel.AmbrelError) as caught:
            ambrel.Library("libc.so.6")
        self.assertIn("is not the ambrel library", str(caught.exception))


def send_kernel_event(subsystem="power_supply"):
    """A device event as the kernel writes one, sent on its uevent group."""
    path = f"/devices/LNXSYSTM:00/LNXSYBUS:00/PNP0C0A:00/{subsystem}/BAT0"
    message = (f"change@{path}\0ACTION=change\0DEVPATH={path}\0SUBSYSTEM={subsystem}\0SEQNUM=1\0").encode()
    with socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 15) as sender:   # NETLINK_KOBJECT_UEVENT
        sender.bind((0, 0))
        sender.sendto(message, (0, 1))   # the kernel's group


def set_capacity(percent):
    """BAT0's own percentage, in the fixture over /sys/class/power_supply."""
    path = "/sys/class/power_supply/BAT0/uevent"
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(re.sub(r"CAPACITY=\d+", f"CAPACITY={percent}", text))


def announce_later(percent, subsystem="power_supply"):
    def change():
        time.sleep(0.1)
        set_capacity(percent)
        send_kernel_event(subsystem)
    threading.Thread(target=change).start()


class watching(unittest.TestCase):
    def setUp(self):
        self.library = ambrel.Library(LIBRARY)

    def tearDown(self):
        set_capacity(57)

    def test_the_iterator_yields_at_once_then_on_a_change_within_a_second(self):
        pictures = ambrel.watch(interval=60, library=self.library)
        self.assertEqual(next(pictures)["batteries"][0]["percent"], 57)
        announce_later(42)
        start = time.monotonic()
        self.assertEqual(next(pictures)["batteries"][0]["percent"], 42)
        self.assertLess(time.monotonic() - start, 1)
        pictures.close()

    def test_an_asyncio_reader_hears_a_change_within_a_second(self):
        async def first_change():
            loop = asyncio.get_running_loop()
            changed = asyncio.Event()
            with ambrel.Watch(self.library) as changes:
                loop.add_reader(changes.fileno(), lambda: changes.changed() and changed.set())
                try:
                    announce_later(41)
                    await asyncio.wait_for(changed.wait(), 1)
                finally:
                    loop.remove_reader(changes.fileno())
            return self.library.power()["batteries"][0]["percent"]

        self.assertEqual(asyncio.run(first_change()), 41)

    def test_a_wait_for_other_classes_times_out(self):
        with ambrel.Watch(self.library) as changes:
            announce_later(57, subsystem="usb")
            self.assertFalse(changes.wait(0.4))
        with self.assertRaises(ValueError):
            changes.fileno()

    def test_without_a_watch_the_iterator_asks_on_its_interval(self):
        class without_watch(ambrel.Library):
            def __init__(self, path):
                super().__init__(path)
                self._watch_open = None

        library = without_watch(LIBRARY)
        with self.assertRaises(ambrel.AmbrelError):
            ambrel.Watch(library)
        pictures = ambrel.watch(interval=0.2, library=library)
        start = time.monotonic()
        next(pictures)
        next(pictures)
        self.assertGreater(time.monotonic() - start, 0.15)
        pictures.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
