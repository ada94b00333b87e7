#!/usr/bin/env python3
"""The layout check against the real SDK headers, on the real files and on copies with one fault each.

Usage: check_layouts_test.py SDK_WINRT_INCLUDE_DIR STANDIN_SOURCE PROGRAM_HEADER
"""

import pathlib
import sys
import tempfile
import unittest

import check_layouts

SDK_DIR, STANDIN, PROGRAM = (None, None, None)

# (file, text, replaced by, what the report names): each a fault the check must find.
FAULTS = [
    ("standin", "Slot Hide, get_Setting,", "Slot get_Setting, Hide,", "IToastNotifier"),
    ("standin", "  Slot GetTemplateContent;\n", "", "IToastNotificationManagerStatics"),
    ("standin", "Slot CreateToastNotifier;", "Slot CreateToastNotifier, Extra;", "IToastNotificationManagerStatics"),
    ("standin", "ImportNode;", "ImportNode, LoadXml;", "IXmlDocument"),
    ("standin", "(Self*);", "(Self*); Slot Extra;", "INSPECTABLE_SLOTS"),
    ("standin", "0x997e2675", "0x997e2676", "kIidToastNotification"),
    ("program", "  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(", "  virtual HRESULT STDMETHODCALLTYPE Hide(",
     "IToastNotificationManagerStatics"),
    ("program", "CreateToastNotifier(IToastNotifier** notifier) = 0;\n", "", "IToastNotificationManagerStatics"),
    ("program", "0x04124b20", "0x04124b21", "kIidToastNotificationFactory"),
]


class CheckLayoutsTest(unittest.TestCase):
    def setUp(self):
        self.sdk = check_layouts.Sdk(SDK_DIR)

    def test_the_files_as_they_are_hold_the_sdk_layouts(self):
        tables, _ = check_layouts.check_standin(self.sdk, STANDIN)
        declared, _ = check_layouts.check_program(self.sdk, PROGRAM)
        self.assertEqual(len(tables), 6)
        self.assertEqual(len(declared), 6)

    def test_a_slot_or_iid_out_of_place_is_reported(self):
        originals = {"standin": pathlib.Path(STANDIN), "program": pathlib.Path(PROGRAM)}
        for which, text, replacement, named in FAULTS:
            with self.subTest(which=which, text=text), tempfile.TemporaryDirectory() as folder:
                copies = {}
                for name, original in originals.items():
                    copies[name] = pathlib.Path(folder) / original.name
                    source = original.read_text(encoding="utf-8")
                    if name == which:
                        self.assertIn(text, source)
                        source = source.replace(text, replacement, 1)
                    copies[name].write_text(source, encoding="utf-8")
                with self.assertRaises(check_layouts.LayoutError) as raised:
                    check_layouts.check_standin(self.sdk, copies["standin"])
                    check_layouts.check_program(self.sdk, copies["program"])
                self.assertIn(named, str(raised.exception))


if __name__ == "__main__":
    SDK_DIR, STANDIN, PROGRAM = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1])
