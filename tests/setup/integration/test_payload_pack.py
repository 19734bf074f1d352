# Tests of pack-setup (payload layout, refusals) and of setup runs whose
# payload carries its own agent archive or is unpacked next to the file.
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

import setup_harness as h

EOCD = b"PK\x05\x06"
EXTRA_TIMESTAMP = 0x5455
EXTRA_UNIX_OWNER = 0x7875


def extra_ids(extra: bytes):
    ids, pos = [], 0
    while pos + 4 <= len(extra):
        ident, size = struct.unpack("<HH", extra[pos:pos + 4])
        ids.append(ident)
        pos += 4 + size
    return ids


class PayloadLayout(h.SetupCase):
    def test_packed_file_layout(self):
        extra = self.write(os.path.join(self.tmp, "notes.txt"), b"release notes\n")
        out = self.pack(self.make_dir("layout"), add=[extra])
        with open(out, "rb") as f:
            data = f.read()
        with open(self.stub, "rb") as f:
            stub = f.read()
        self.assertTrue(data.startswith(stub), "stub not copied unchanged")
        self.assertTrue(os.access(out, os.X_OK))

        listing = subprocess.run(["unzip", "-l", out], capture_output=True, text=True)
        self.assertEqual(listing.returncode, 0, listing.stdout + listing.stderr)
        self.assertIn("bundle.zip", listing.stdout)

        # End record closes the file, no comment, offsets from the file start.
        tail = data[-22:]
        self.assertEqual(tail[:4], EOCD)
        entries, cd_size, cd_offset, comment = struct.unpack("<10xHIIH", tail)
        self.assertEqual(comment, 0)
        self.assertEqual(entries, 2)
        self.assertEqual(cd_offset + cd_size, len(data) - 22)
        self.assertGreaterEqual(cd_offset, len(stub))

        with zipfile.ZipFile(out) as zf:
            infos = {info.filename: info for info in zf.infolist()}
            self.assertEqual(sorted(infos), ["bundle.zip", "notes.txt"])
            for info in infos.values():
                self.assertEqual(info.compress_type, zipfile.ZIP_STORED)
                self.assertEqual(info.create_system, 3, "made on Unix")
                self.assertEqual(info.external_attr >> 16, 0o100644)
                self.assertIn(EXTRA_TIMESTAMP, extra_ids(info.extra))
                self.assertIn(EXTRA_UNIX_OWNER, extra_ids(info.extra))
                # Local header offsets count from the start of the whole file.
                local = data[info.header_offset:info.header_offset + 4]
                self.assertEqual(local, b"PK\x03\x04")
            self.assertEqual(zf.read("bundle.zip"), h.bundle_archive())
            self.assertEqual(zf.read("notes.txt"), b"release notes\n")


class PackCase(unittest.TestCase):
    """Runs pack-setup in a temp directory with a stand-in stub."""

    def setUp(self):
        if not h.STUB or not os.path.isfile(h.STUB):
            self.fail("installer stub is missing: '%s' (build it first)" % h.STUB)
        self.tmp = tempfile.mkdtemp(prefix="pack-it.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.stub = h.STUB
        self.bundle = self.write("app.zip", h.bundle_archive())
        self.out_dir = os.path.join(self.tmp, "out")
        os.mkdir(self.out_dir)
        self.out = os.path.join(self.out_dir, "setup")

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def pack(self, *args):
        return subprocess.run([h.PACK_SETUP] + list(args), capture_output=True, text=True)

    def assert_refused(self, done, status, out_entries=()):
        self.assertEqual(done.returncode, status, done.stderr)
        self.assertEqual(done.stdout, "")
        lines = done.stderr.splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("pack-setup: "), lines[0])
        self.assertEqual(sorted(os.listdir(self.out_dir)), sorted(out_entries),
                         "something was left next to OUT")


class PackRefusals(PackCase):
    def test_bad_inputs_exit_1_and_leave_nothing(self):
        notzip = self.write("notzip.zip", b"just text\n")
        same_a = self.write("agent.zip", b"a")
        os.mkdir(os.path.join(self.tmp, "sub"))
        same_b = os.path.join(self.tmp, "sub", "agent.zip")
        with open(same_b, "wb") as f:
            f.write(b"b")
        named_bundle = self.write("bundle.zip", b"c")
        cases = {
            "missing stub": ["--stub", self.stub + ".nope", "--bundle", self.bundle],
            "missing bundle": ["--stub", self.stub, "--bundle", self.bundle + ".nope"],
            "missing add": ["--stub", self.stub, "--bundle", self.bundle,
                            "--add", os.path.join(self.tmp, "nope")],
            "bundle not a zip": ["--stub", self.stub, "--bundle", notzip],
            "stub is a directory": ["--stub", self.tmp, "--bundle", self.bundle],
            "same base name twice": ["--stub", self.stub, "--bundle", self.bundle,
                                     "--add", same_a, "--add", same_b],
            "add named bundle.zip": ["--stub", self.stub, "--bundle", self.bundle,
                                     "--add", named_bundle],
        }
        for name, args in cases.items():
            with self.subTest(name):
                self.assert_refused(self.pack(*args, "--output", self.out), 1)

    def test_stub_must_be_the_linked_stub(self):
        packed = os.path.join(self.tmp, "packed-before")
        done = self.pack("--stub", self.stub, "--bundle", self.bundle, "--output", packed)
        self.assertEqual(done.returncode, 0, done.stderr)
        for name, stub in (("a ZIP file", self.bundle), ("an installer packed before", packed),
                           ("a script", self.write("script", b"#!/bin/sh\necho\n"))):
            with self.subTest(name):
                self.assert_refused(self.pack("--stub", stub, "--bundle", self.bundle,
                                              "--output", self.out), 1)

    def test_agent_url_must_be_an_absolute_http_url(self):
        url = "https://dl.example.com/agent?release=T4410c"
        done = self.pack("--stub", self.stub, "--bundle", self.bundle, "--agent-url", url,
                         "--output", self.out)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        with zipfile.ZipFile(self.out) as zf:
            self.assertEqual(zf.read("agent-url"), url.encode() + b"\n")
        os.remove(self.out)
        for bad in ("ftp://dl.example.com/agent", "/agent", "dl.example.com/agent", "https://",
                    "https://dl.example.com/a b", "https://dl.example.com/a\nb",
                    "https://dl.example.com/agent#part", "https://dl.example.com:x/agent"):
            with self.subTest(bad):
                self.assert_refused(self.pack("--stub", self.stub, "--bundle", self.bundle,
                                              "--agent-url", bad, "--output", self.out), 1)
        named = self.write("agent-url", url.encode())
        self.assert_refused(self.pack("--stub", self.stub, "--bundle", self.bundle,
                                      "--add", named, "--output", self.out), 1)

    def test_output_that_is_a_directory(self):
        os.mkdir(self.out)
        done = self.pack("--stub", self.stub, "--bundle", self.bundle, "--output", self.out)
        self.assert_refused(done, 1, out_entries=["setup"])
        self.assertEqual(os.listdir(self.out), [])

    def test_failure_keeps_an_existing_output(self):
        with open(self.out, "wb") as f:
            f.write(b"previous release")
        notzip = self.write("notzip.zip", b"x")
        done = self.pack("--stub", self.stub, "--bundle", notzip, "--output", self.out)
        self.assert_refused(done, 1, out_entries=["setup"])
        with open(self.out, "rb") as f:
            self.assertEqual(f.read(), b"previous release")

    def test_success_replaces_output_and_leaves_no_temp(self):
        with open(self.out, "wb") as f:
            f.write(b"previous release")
        done = self.pack("--stub", self.stub, "--bundle", self.bundle, "--output", self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        self.assertEqual(os.listdir(self.out_dir), ["setup"])
        with zipfile.ZipFile(self.out) as zf:
            self.assertEqual(zf.namelist(), ["bundle.zip"])

    def test_command_line(self):
        done = self.pack("--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn("usage: pack-setup --stub STUB --bundle FILE", done.stdout)
        for args in (["--stub", self.stub], ["--frobnicate"], ["--stub"],
                     ["--stub", self.stub, "--stub", self.stub, "--bundle", self.bundle,
                      "--output", self.out]):
            with self.subTest(args=args):
                self.assert_refused(self.pack(*args), 2)


class AgentKeyPacking(PackCase):
    """pack-setup --agent-key: only an Ed25519 public key in PEM is stored."""

    def setUp(self):
        super().setUp()
        self.keys = os.path.join(self.tmp, "keys")
        os.mkdir(self.keys)
        self.key = h.make_key(self.keys, "release")

    def pack_with_key(self, key, *more):
        return self.pack("--stub", self.stub, "--bundle", self.bundle, "--agent-key", key,
                         *more, "--output", self.out)

    def test_key_is_stored_as_agent_key_pem(self):
        done = self.pack_with_key(self.key.public)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        with zipfile.ZipFile(self.out) as zf:
            self.assertEqual(zf.namelist(), ["bundle.zip", "agent-key.pem"])
            info = zf.getinfo("agent-key.pem")
            self.assertEqual(info.compress_type, zipfile.ZIP_STORED)
            self.assertEqual(info.external_attr >> 16, 0o100644)
            stored = self.write("stored.pem", zf.read("agent-key.pem"))
        with open(stored, "rb") as f:
            self.assertTrue(f.read().startswith(b"-----BEGIN PUBLIC KEY-----\n"))
        self.assertEqual(h.openssl("pkey", "-pubin", "-in", stored, "-outform", "DER"),
                         h.openssl("pkey", "-pubin", "-in", self.key.public, "-outform", "DER"))

    def test_anything_but_an_ed25519_public_key_in_pem_is_refused(self):
        der = self.write("release.der", h.openssl("pkey", "-pubin", "-in", self.key.public,
                                                  "-outform", "DER"))
        keys = {
            "private key": self.key.private,
            "public key in DER": der,
            "RSA public key": h.make_key(self.keys, "rsa", "rsa").public,
            "X25519 public key": h.make_key(self.keys, "x25519", "x25519").public,
            "Ed448 public key": h.make_key(self.keys, "ed448", "ed448").public,
            "text": self.write("text.pem", b"-----BEGIN PUBLIC KEY-----\nnot a key\n"),
            "empty file": self.write("empty.pem", b""),
            "missing file": os.path.join(self.tmp, "missing.pub"),
            "directory": self.keys,
        }
        for name, key in keys.items():
            with self.subTest(name):
                done = self.pack_with_key(key)
                self.assert_refused(done, 1)
                self.assertEqual("is a private key" in done.stderr, name == "private key")

    def test_key_beside_a_payload_agent_is_refused(self):
        for name in ("InstallAgent.zip", "InstallAgent_2.1.zip"):
            with self.subTest(name):
                agent = self.write(name, h.agent_archive("bundled"))
                done = self.pack_with_key(self.key.public, "--add", agent)
                self.assert_refused(done, 1)
                self.assertIn("payload agent", done.stderr)
        # Files that merely look alike are no agents.
        for name in ("InstallAgent_", "MyInstallAgent.zip"):
            with self.subTest(name):
                other = self.write(name, b"notes")
                self.assertEqual(self.pack_with_key(self.key.public, "--add", other).returncode, 0)

    def test_key_only_through_agent_key(self):
        named = self.write("agent-key.pem", h.read_file(self.key.public))
        done = self.pack("--stub", self.stub, "--bundle", self.bundle, "--add", named,
                         "--output", self.out)
        self.assert_refused(done, 1)
        self.assertIn("--agent-key", done.stderr)
        self.assert_refused(self.pack_with_key(self.key.public, "--agent-key", self.key.public), 2)

    def test_help_documents_the_key(self):
        done = self.pack("--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn("--agent-key KEY.pub", done.stdout)
        self.assertIn("agent-key.pem", done.stdout)


class SignAgent(unittest.TestCase):
    """scripts/sign-agent: ARCHIVE.sig is the raw Ed25519 signature, written
    whole or not at all."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sign-it.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.key = h.make_key(self.tmp, "release")
        self.out = os.path.join(self.tmp, "out")
        os.mkdir(self.out)
        self.archive = os.path.join(self.out, "agent.zip")
        with open(self.archive, "wb") as f:
            f.write(h.agent_archive("signed"))

    def verifies(self, public, archive, signature):
        return subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", public,
                               "-rawin", "-in", archive, "-sigfile", signature],
                              capture_output=True).returncode == 0

    def assert_refused(self, done, status):
        self.assertEqual(done.returncode, status, done.stderr)
        self.assertEqual(done.stdout, "")
        lines = done.stderr.splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("sign-agent: "), lines[0])

    def test_signature_is_64_bytes_that_openssl_verifies(self):
        done = h.run_sign_agent("--key", self.key.private, self.archive)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        signature = self.archive + ".sig"
        self.assertEqual(os.path.getsize(signature), 64)
        self.assertTrue(self.verifies(self.key.public, self.archive, signature))
        self.assertEqual(sorted(os.listdir(self.out)), ["agent.zip", "agent.zip.sig"])
        other = h.make_key(self.tmp, "other")
        self.assertFalse(self.verifies(other.public, self.archive, signature))

    def test_a_failure_keeps_the_previous_signature(self):
        signature = self.archive + ".sig"
        with open(signature, "wb") as f:
            f.write(b"previous")
        rsa = h.make_key(self.tmp, "rsa", "rsa")
        self.assert_refused(h.run_sign_agent("--key", rsa.private, self.archive), 1)
        self.assertEqual(h.read_file(signature), b"previous")
        self.assertEqual(sorted(os.listdir(self.out)), ["agent.zip", "agent.zip.sig"])
        self.assertEqual(h.run_sign_agent("--key", self.key.private, self.archive).returncode, 0)
        self.assertTrue(self.verifies(self.key.public, self.archive, signature))

    def test_unreadable_or_unusable_inputs(self):
        garbage = os.path.join(self.tmp, "garbage.pem")
        with open(garbage, "wb") as f:
            f.write(b"-----BEGIN PRIVATE KEY-----\nnot a key\n")
        without_launcher = os.path.join(self.tmp, "bundle.zip")
        with open(without_launcher, "wb") as f:
            f.write(h.bundle_archive())
        cases = {
            "missing key": ["--key", os.path.join(self.tmp, "none.pem"), self.archive],
            "key is a directory": ["--key", self.tmp, self.archive],
            "public key": ["--key", self.key.public, self.archive],
            "RSA private key": ["--key", h.make_key(self.tmp, "rsa", "rsa").private, self.archive],
            "Ed448 private key": ["--key", h.make_key(self.tmp, "ed448", "ed448").private,
                                  self.archive],
            "garbage key": ["--key", garbage, self.archive],
            "missing archive": ["--key", self.key.private, os.path.join(self.out, "none.zip")],
            "archive is a directory": ["--key", self.key.private, self.out],
            "archive is no ZIP file": ["--key", self.key.private, self.key.public],
            "archive without a launcher": ["--key", self.key.private, without_launcher],
        }
        for name, args in cases.items():
            with self.subTest(name):
                self.assert_refused(h.run_sign_agent(*args), 1)
                self.assertEqual(sorted(os.listdir(self.out)), ["agent.zip"])

    def test_command_line(self):
        done = h.run_sign_agent("--help")
        self.assertEqual(done.returncode, 0)
        self.assertIn("usage: sign-agent --key KEY.pem ARCHIVE", done.stdout)
        for args in ([], ["--key", self.key.private], [self.archive],
                     ["--key", self.key.private, self.archive, self.archive],
                     ["--key", self.key.private, "--key", self.key.private, self.archive],
                     ["--frobnicate", self.archive], ["--key"]):
            with self.subTest(args=args):
                self.assert_refused(h.run_sign_agent(*args), 2)
        # After "--", a name that starts with "-" is an archive.
        odd = os.path.join(self.out, "-odd.zip")
        shutil.copyfile(self.archive, odd)
        done = subprocess.run([h.SIGN_AGENT, "--key", self.key.private, "--", "-odd.zip"],
                              cwd=self.out, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(self.verifies(self.key.public, odd, odd + ".sig"))


class PayloadAgents(h.SetupCase):
    def pack_with_agent(self, name):
        agent = self.write(os.path.join(self.tmp, name), h.agent_archive("bundled"))
        return self.pack(self.make_dir("with-" + name), add=[agent])

    def test_payload_agent_archive_needs_no_network(self):
        for name in ("InstallAgent.zip", "InstallAgent_1.zip"):
            with self.subTest(name):
                setup = self.pack_with_agent(name)
                run = self.assert_agent_ran(self.run_setup(setup=setup), tag="bundled")
                self.assertEqual(self.server.requests(), [], "no request expected")
                self.assertEqual(os.path.dirname(run.launcher), run.workspace,
                                 "agent should run from the workspace")
                self.assert_cache(None, launcher=False)

    def test_payload_agent_beside_a_key_needs_no_signature(self):
        key = self.make_key("release")
        with open(key.public, "rb") as f:
            setup = self.pack_payload(self.make_dir("both"), {
                "agent-key.pem": f.read(), "InstallAgent.zip": h.agent_archive("bundled")})
        run = self.assert_agent_ran(self.run_setup(setup=setup), tag="bundled")
        self.assertEqual(self.server.requests(), [], "no request expected")
        self.assertEqual(os.path.dirname(run.launcher), run.workspace)

    def test_unittest_variable_works_in_a_fresh_directory_beside_setup(self):
        env = self.env(__ZQ_BOOTSTRAP_INSTALLER_UNITTEST__="")
        here = os.path.dirname(self.setup_path)
        os.chmod(here, 0o755)
        # Whatever lies beside setup is not the payload's.
        self.write(os.path.join(here, "InstallAgent.zip"), h.agent_archive("planted"))
        run = self.assert_agent_ran(self.run_setup(env=env), tag="v1")
        self.assertEqual(os.path.dirname(run.workspace), here)
        self.assertEqual(sorted(os.listdir(here)), ["InstallAgent.zip", "setup"])
        # A directory that others may write to is not worked in at all.
        os.chmod(here, 0o777)
        self.assert_failed(self.run_setup(env=env), [
            "The installer's own directory %s is not owned by you or can be written by "
            "others; refusing to work in it." % here])


if __name__ == "__main__":
    unittest.main()
