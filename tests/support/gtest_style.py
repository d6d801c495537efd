"""Runs Python unittest cases and reports them in GoogleTest's line format, so that
scripts/test counts script-driven suites (PowerShell, end-to-end) together with the C++ ones.

Use from a test module:   if __name__ == "__main__": gtest_style.main()
"""
import sys
import time
import unittest


class _Result(unittest.TextTestResult):
    def startTest(self, test):
        self._t0 = time.monotonic()
        self._reported = False
        self._subtest_failed = False
        print(f"[ RUN      ] {self._name(test)}", flush=True)
        super().startTest(test)

    @staticmethod
    def _name(test):
        method = getattr(test, "_testMethodName", None)
        return f"{type(test).__name__}.{method}" if method else str(test).replace(" ", "_")

    def _ms(self):
        return int((time.monotonic() - self._t0) * 1000)

    def addSuccess(self, test):
        super().addSuccess(test)
        self._reported = True
        print(f"[       OK ] {self._name(test)} ({self._ms()} ms)", flush=True)

    # A test whose subtests failed gets neither addSuccess nor addFailure: without its own
    # FAILED line the summary would not count it.
    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._subtest_failed = True
            print(self._exc_info_to_string(err, test), flush=True)

    def stopTest(self, test):
        if getattr(self, "_subtest_failed", False) and not self._reported:
            print(f"[  FAILED  ] {self._name(test)} ({self._ms()} ms)", flush=True)
        super().stopTest(test)

    def _bad(self, test, err):
        if not hasattr(self, "_t0"):
            self._t0 = time.monotonic()  # a set-up error outside any test
        self._reported = True
        print(self._exc_info_to_string(err, test), flush=True)
        print(f"[  FAILED  ] {self._name(test)} ({self._ms()} ms)", flush=True)

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._bad(test, err)

    def addError(self, test, err):
        super().addError(test, err)
        self._bad(test, err)

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        print(f"[  SKIPPED ] {self._name(test)}: {reason}", flush=True)


def main(module="__main__"):
    runner = unittest.TextTestRunner(stream=sys.stderr, verbosity=0, resultclass=_Result)
    prog = unittest.main(module=module, testRunner=runner, exit=False, argv=sys.argv)
    sys.exit(0 if prog.result.wasSuccessful() else 1)
