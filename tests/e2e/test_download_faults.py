#!/usr/bin/env python3
"""End to end: the real wizard's download when the probe is lost and when the server limits
connections per client. The harness, the stand-ins and the screen helpers are test_e2e.py's.
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import expected as X  # noqa: E402
import gtest_style  # noqa: E402
import test_e2e as base  # noqa: E402

PACKAGE_SIZE = base.PACKAGE_SIZE


def setUpModule():
    base.setUpModule()


def tearDownModule():
    base.tearDownModule()


class DownloadFaults(base.Steps):
    """The screens and checks of a wizard run, as the main suite drives them."""

    def download_log(self, s):
        """The log without the download's own lines of retries, probes, limits and continuation."""
        return [l for l in s.log() if not l.startswith(("下载分段 ", "下载第 ", "分段下载不可靠", "继续上次", "上次未完成",
                                                          "探测请求", "服务器限制了同时连接的数量"))]

    def stats(self):
        return base.SUITE.relay_control("/_control/stats")

    def serve(self, **download):
        base.SUITE.relay_control("/_control/reset", {})
        base.SUITE.relay_control("/_control/config", {"download": {"size": PACKAGE_SIZE, **download}})

    def test_20_a_lost_probe_keeps_what_the_cut_run_fetched(self):
        s = self.new("20-lost-probe-keeps-the-partial-download",
                     relay={"download": {"size": PACKAGE_SIZE, "refuse_after": PACKAGE_SIZE // 2}})
        s.write_sim_state(self.fresh_state(s))
        p = self.paths(s)
        record_path = s.temp / "ChatGPT-x64.msix.resume"

        # 1. The server refuses after half the package: the run ends on the download-failed screen,
        # the partial file and its record stay.
        s.start()
        self.welcome(s)
        self.key_stage(s, base.KEY, dashboard=False)
        self.wait_box(s, "下载失败", timeout_ms=120000)
        s.click("下载失败", "OK")
        self.end(s)
        first_sent = self.stats()["package_bytes_sent"]
        self.assertTrue(record_path.exists())

        # 2. The same package again, but the first HEAD is lost on the line: the probe is asked
        # again and the run continues the record instead of starting afresh.
        self.serve(drop_heads=1)
        self.happy_run(s)
        log = s.log()
        self.assertIn("探测请求第 1 次尝试失败：", "\n".join(log))
        self.assertIn(f"继续上次未完成的下载：已有 {first_sent} / {PACKAGE_SIZE} 字节", log)
        self.assertEqual(self.download_log(s), X.log_fresh_install(s.win_home, p["temp_pkg"], p["profile"]))
        heads = [r for r in self.relay_requests(X.PACKAGE_URL_PATH) if r["method"] == "HEAD"]
        self.assertEqual(len(heads), 2)
        # Both runs together: the package once, and at most a tenth more.
        self.assertLessEqual(first_sent + self.stats()["package_bytes_sent"], PACKAGE_SIZE * 11 // 10)
        self.assertFalse(record_path.exists())

    def test_21_a_server_allowing_two_connections(self):
        # Each answer waits 0.3 s before its first byte, so that the four parts' requests meet.
        s = self.new("21-server-allows-two-connections",
                     relay={"download": {"size": PACKAGE_SIZE, "connection_limit": 2, "busy_status": 503, "delay": 0.3}})
        s.write_sim_state(self.fresh_state(s))
        p = self.paths(s)
        self.happy_run(s)
        log = s.log()
        self.assertEqual(self.download_log(s), X.log_fresh_install(s.win_home, p["temp_pkg"], p["profile"]))
        stats = self.stats()
        self.assertGreater(stats["package_busy_answers"], 0, log)
        self.assertTrue([l for l in log if l.startswith("服务器限制了同时连接的数量（下载分段 ")], log)
        self.assertLessEqual(stats["package_bytes_sent"], PACKAGE_SIZE + PACKAGE_SIZE // 4)
        self.assertFalse([l for l in log if "不支持分段" in l], log)


if __name__ == "__main__":
    gtest_style.main()
