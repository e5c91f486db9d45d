#!/usr/bin/env node
// A ZMODEM partner built on zmodem.js as web terminals embed it: unmodified, driven only
// through its Sentry and Session API, with its own subpacket size (8 KiB).
//
//   node partner.js send FILE... -- PROGRAM ARGS...   offer FILEs to PROGRAM
//   node partner.js receive DIR -- PROGRAM ARGS...    save what PROGRAM sends in DIR
//
// PROGRAM runs with its standard input and output as the line (kestrelink-cli with
// --port -); its standard error passes through. Everything between the two goes through
// a zmodem.js Sentry, as a browser terminal's data would. Exit status: 0 when the
// session ended and PROGRAM exited 0; 1 otherwise, with the reason on standard error.
"use strict";

const Zmodem = require("zmodem.js");
const { spawn } = require("child_process");
const fs = require("fs");
const path = require("path");

function usage() {
  process.stderr.write("usage: partner.js send FILE... -- PROGRAM ARGS... | receive DIR -- PROGRAM ARGS...\n");
  process.exit(2);
}

const args = process.argv.slice(2);
const split = args.indexOf("--");
if (split < 2 || split === args.length - 1) usage();
const mode = args[0];
const operands = args.slice(1, split);
const program = args.slice(split + 1);
if (mode !== "send" && mode !== "receive") usage();
if (mode === "receive" && operands.length !== 1) usage();

let failure = null;
let sessionDone = false;
const child = spawn(program[0], program.slice(1), { stdio: ["pipe", "pipe", "inherit"] });

function fail(why) {
  if (failure) return;
  failure = String(why && why.stack ? why.stack : why);
  process.stderr.write("zmodem.js partner: " + failure + "\n");
  child.kill("SIGTERM");
}

// Offers each file in turn with its size and time, the data handed over in one piece so
// that zmodem.js cuts it into subpackets its own way.
async function sendFiles(session, files) {
  let bytesLeft = files.reduce((sum, f) => sum + fs.statSync(f).size, 0);
  for (let i = 0; i < files.length; ++i) {
    const data = fs.readFileSync(files[i]);
    const info = fs.statSync(files[i]);
    const xfer = await session.send_offer({
      name: path.basename(files[i]),
      size: data.length,
      mtime: Math.floor(info.mtimeMs / 1000),
      files_remaining: files.length - i,
      bytes_remaining: bytesLeft,
    });
    bytesLeft -= data.length;
    if (!xfer) throw new Error("the receiver skipped " + files[i]);
    xfer.send(new Uint8Array(data));
    await xfer.end();
  }
  await session.close();
}

// Saves each offered file under its base name in dir; a name that would leave dir is
// refused rather than written.
function receiveFiles(session, dir) {
  session.on("offer", (offer) => {
    const details = offer.get_details();
    const name = path.basename(details.name);
    if (name !== details.name || name === "." || name === "..") {
      fail("refusing the file name " + JSON.stringify(details.name));
      offer.skip();
      return;
    }
    const chunks = [];
    offer.on("input", (payload) => chunks.push(Buffer.from(payload)));
    offer.accept().then(() => fs.writeFileSync(path.join(dir, name), Buffer.concat(chunks)), fail);
  });
  session.on("session_end", () => {
    sessionDone = true;
  });
  session.start();
}

const sentry = new Zmodem.Sentry({
  to_terminal() {},  // what the program prints outside a session
  sender(octets) {
    child.stdin.write(Buffer.from(octets));
  },
  on_retract() {},
  on_detect(detection) {
    const session = detection.confirm();
    if (session.type === "send") {
      if (mode !== "send") return fail("the program wants to receive, but we were to receive");
      sendFiles(session, operands).then(() => {
        sessionDone = true;
      }, fail);
    } else {
      if (mode !== "receive") return fail("the program wants to send, but we were to send");
      receiveFiles(session, operands[0]);
    }
  },
});

child.stdout.on("data", (data) => {
  try {
    sentry.consume(Array.from(data));
  } catch (e) {
    fail(e);
  }
});
child.stdin.on("error", () => {});  // the program went away: its exit says why
child.on("error", (e) => fail("cannot run " + program[0] + ": " + e.message));
child.on("exit", (code, signal) => {
  if (!failure && !sessionDone) fail("the program ended before the session did");
  if (!failure && code !== 0) fail("the program exited with " + (signal || code));
  process.exitCode = failure ? 1 : 0;
});
