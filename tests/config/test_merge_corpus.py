#!/usr/bin/env python3
"""config.toml files of the shapes users really have, run through the wizard's update and read
back with Python's own TOML parser (tomllib), which shares no code with ours.

For every input that is valid TOML the result must be valid TOML in which the three managed keys
carry our values, the settings that stop Codex using the key are out of effect, model_providers.quillmarsh carries our base_url, and every other key keeps its
value; a second run must leave the result alone. Inputs that already define the relay's provider
are left alone, and the one shape TOML cannot extend is refused rather than broken."""
import os
import subprocess
import sys
import tomllib
import unittest

sys.path.insert(0, os.path.join(os.environ.get("TW_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                                "tests", "support"))
import gtest_style  # noqa: E402

TOOL = os.environ.get("TW_MERGE_TOOL", "")
BASE = "https://relay.example/v1"
MANAGED = {"model_provider": "quillmarsh", "model": "gpt-5.6-terra", "cli_auth_credentials_store": "file"}

CODEX_TYPICAL = """\
# Codex settings
model = "gpt-5-codex"
model_reasoning_effort = "high"
approval_policy = "on-request"
sandbox_mode = "workspace-write"
notify = ["notify-send", "Codex"]

[sandbox_workspace_write]
network_access = true

[mcp_servers.context7]
command = "npx"
args = ["-y", "@upstash/context7-mcp"]
env = { "API_KEY" = "k", DEBUG = "1" }

[profiles.fast]
model = "gpt-5-mini"
model_provider = "openai"

[projects."C:\\\\Users\\\\张三\\\\repo"]
trust_level = "trusted"
"""

# name -> (input, expected outcome: "merged" | "untouched" | "refused")
CORPUS = {
    "typical Codex file": (CODEX_TYPICAL, "merged"),
    "typical Codex file, CR LF": (CODEX_TYPICAL.replace("\n", "\r\n"), "merged"),
    "byte-order mark and Chinese comments": ("\ufeff# 我的设置\nmodel = \"o3\"  # 旧模型\n\"名字\" = \"值\"\n", "merged"),
    "empty file": ("", "merged"),
    "only comments, no final LF": ("# a\n# b", "merged"),
    "only managed keys": ("model_provider = \"openai\"\nmodel = \"o3\"\ncli_auth_credentials_store = \"keyring\"\n",
                          "merged"),
    "an earlier version's header lines without its table": (
        "model_provider = \"quillmarsh\"\nmodel = \"gpt-5.6-terra\"\nauth_credentials_store_mode = \"file\"\n", "merged"),
    "settings that stop Codex using the key, and ones that do not": (
        "forced_login_method = \"chatgpt\"\nprofile = \"fast\"\n[profiles.fast]\nmodel = \"o3\"\n", "merged"),
    "a forced API login": ("forced_login_method = 'api'\n", "merged"),
    "managed keys spelled with tabs, quotes and indentation": (
        "model\t= \"o3\"\n\"model_provider\" = \"openai\"\n   'cli_auth_credentials_store'='keyring'\nmodel_x = 1\n",
        "merged"),
    "multi-line basic string holding key-like and table-like lines": (
        "instructions = \"\"\"\nmodel = \"not a key\"\n[not.a.table]\n  \\\"\"\" still inside\n\"\"\"\n"
        "model = \"o3\"\n[tui]\nnotifications = true\n", "merged"),
    "multi-line literal string, then a managed key": (
        "developer_instructions = '''\n[x]\nmodel_provider = 'y'\n'''\nmodel_provider = \"openai\"\n", "merged"),
    "managed key whose value is a multi-line string": ("model = \"\"\"\ngpt-5\n\"\"\"\nhistory.persistence = \"none\"\n",
                                                       "merged"),
    "array spread over lines with nested arrays": (
        "notify = [\n  \"a\",\n  [\"b\", \"c\"],\n]\nmodel = \"o3\"\n[features]\nweb_search = true\n", "merged"),
    "dotted keys at the top and in tables": (
        "tui.notifications = true\nshell_environment_policy.inherit = \"all\"\nmodel = \"o3\"\n"
        "[profiles]\nfast.model = \"gpt-5-mini\"\n", "merged"),
    "other providers as tables, dotted keys and inline tables": (
        "model_provider = \"openrouter\"\nmodel_providers.azure.base_url = \"https://a\"\n"
        "[model_providers.openrouter]\nname = \"OpenRouter\"\nbase_url = \"https://openrouter.ai/api/v1\"\n"
        "env_key = \"OPENROUTER_API_KEY\"\n", "merged"),
    "other providers inline under [model_providers]": (
        "[model_providers]\nollama = { name = \"Ollama\", base_url = \"http://localhost:11434/v1\" }\n", "merged"),
    "arrays of tables": ("[[skills.entries]]\nname = \"a\"\n[[skills.entries]]\nname = \"b\"\nmodel = \"inside\"\n",
                         "merged"),
    "values of every kind": (
        "model_context_window = 200000\nratio = 0.5\nwhen = 2025-01-02T03:04:05Z\nday = 2025-01-02\n"
        "big = 1_000\nhex = 0xff\nflag = false\nempty = {}\nnothing = []\n", "merged"),
    "last line a table key without a final LF": ("model = \"o3\"\n[t]\nk = \"v\"", "merged"),
    # Already defines the relay's provider, in whatever spelling: nothing to write.
    "our own table": ("[model_providers.quillmarsh]\nbase_url = \"https://old\"\n", "untouched"),
    "our table, spaced header": ("model = \"o3\"\n[ model_providers.quillmarsh ]\nbase_url = \"x\"\n", "untouched"),
    "our table, quoted header": ("[model_providers.\"quillmarsh\"]\nbase_url = \"x\"\n", "untouched"),
    "our table as top-level dotted keys": ("model_providers.quillmarsh.base_url = \"x\"\n", "untouched"),
    "our table inline under [model_providers]": ("[model_providers]\nquillmarsh = { base_url = \"x\" }\n", "untouched"),
    "our table inside an inline model_providers": (
        "model_providers = { quillmarsh = { base_url = \"x\" } }\n", "untouched"),
    # An inline table is closed: no table can be added to it. Refused, the file stays.
    "inline model_providers without ours": ("model_providers = { other = { base_url = \"x\" } }\n", "refused"),
}


def run(text):
    p = subprocess.run([TOOL, BASE], input=text.encode("utf-8"), capture_output=True, timeout=30)
    outcome = {0: "merged", 3: "untouched", 4: "refused"}.get(p.returncode, f"exit status {p.returncode}")
    return outcome, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def parse(text):
    # Python's parser does not accept a byte-order mark; Codex's file reading skips it.
    return tomllib.loads(text.removeprefix("\ufeff"))


def without_ours(doc):
    """The document with what the update owns or takes out of effect taken out."""
    taken_out = set(MANAGED) | {"auth_credentials_store_mode", "profile"}
    doc = {k: v for k, v in doc.items()
           if k not in taken_out and not (k == "forced_login_method" and v != "api")}
    providers = dict(doc.get("model_providers", {}))
    if "quillmarsh" in providers:
        del providers["quillmarsh"]
        if providers:
            doc["model_providers"] = providers
        else:
            del doc["model_providers"]
    return doc


@unittest.skipUnless(TOOL, "TW_MERGE_TOOL is not set (CTest sets it to the built config_merge_tool)")
class MergeCorpusTest(unittest.TestCase):
    def test_valid_inputs(self):
        for name, (text, expected) in CORPUS.items():
            with self.subTest(name):
                before = parse(text)  # the corpus holds only valid files here
                outcome, out, err = run(text)
                self.assertEqual(outcome, expected, err)
                if outcome == "refused":
                    self.assertIn("现有的 config.toml 无法自动加入中转站设置，原文件未改动。", err)
                    self.assertIn("合并后的内容不是有效的 TOML（第 ", err)
                if outcome != "merged":
                    continue
                after = parse(out)
                for key, value in MANAGED.items():
                    self.assertEqual(after.get(key), value, key)
                for key in ("auth_credentials_store_mode", "profile"):
                    self.assertNotIn(key, after)
                self.assertEqual(after.get("forced_login_method", "api"), "api")
                self.assertEqual(after["model_providers"]["quillmarsh"]["base_url"], BASE)
                self.assertEqual(without_ours(after), without_ours(before))
                self.assertEqual(run(out)[0], "untouched", "a second run would write again")

    def test_inputs_that_are_not_valid_toml(self):
        # Merged all the same: Codex refuses them already, and the merge adds only the relay's lines.
        # Those whose only fault is one the merge can mend come out valid.
        cases = {
            # lone CR line ends are not TOML line ends; split there, the lines are kept
            "lone CR line ends": ("model = \"o3\"\rfoo = 1\r[t]\rk = \"v\"\r", "foo = 1\n[t]\nk = \"v\"\n"),
            "two managed keys of the same name": ("model = \"a\"\nmodel = \"b\"\nk = 1\n", "k = 1\n"),
            "a broken line stays broken": ("model = \"o3\"\nfoo = = 1\n", None),
        }
        for name, (text, mended) in cases.items():
            with self.subTest(name):
                with self.assertRaises(tomllib.TOMLDecodeError):
                    parse(text)
                outcome, out, err = run(text)
                self.assertEqual(outcome, "merged", err)
                self.assertIn("[model_providers.quillmarsh]\n", out)
                if mended is None:
                    with self.assertRaises(tomllib.TOMLDecodeError):
                        parse(out)
                    continue
                after = parse(out)
                self.assertEqual({k: after[k] for k in MANAGED}, MANAGED)
                self.assertEqual(without_ours(after), parse(mended))


if __name__ == "__main__":
    gtest_style.main()
