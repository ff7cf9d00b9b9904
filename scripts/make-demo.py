#!/usr/bin/env python3
"""Fills a demo recordings folder for Vellowin.

Usage: make-demo.py APP_FOLDER

APP_FOLDER is the folder of the vellowin executable (the build folder). When
APP_FOLDER/recordings does not exist yet, a dozen calls over four days are
synthesised there with espeak-ng and sox: incoming and outgoing, stereo 8 kHz
WAVE (local voice left, remote voice right), mono WAVE and Ogg Opus, numbers
as plain digits and as sip: URIs. Half of them get transcription files in the
speech-to-text program's JSON form, and APP_FOLDER/demo_contacts.json names
most of the numbers. An existing recordings folder is never touched.
"""

import argparse
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

RATE = 8000
GAP_SECONDS = 0.35
LOCAL_VOICE = ("en-us", "160")      # voice, words per minute
REMOTE_VOICE = ("en-gb+f3", "150")

CONTACTS = [
    {"description": "Anna Berger", "company": "Berger Design", "uri": "+4930123456"},
    {"description": "Helpdesk", "company": "Example PBX", "uri": "sip:support@pbx.example.org"},
    {"description": "Dr. Martin's office", "uri": "0612345678"},
    {"description": "Tom Walsh", "company": "Walsh & Sons", "uri": "1002", "uri2": "+4930555100"},
    {"description": "Ravi Patel", "uri": "+441632960123", "note": "call back after 4 pm"},
    {"description": "Þór Gunnarsson", "uri": "sip:þór@pbx.example.org"},
]

# (date, time, direction "1" in / "0" out, number, format, transcribed, turns)
# format: "stereo" WAVE, "mono" WAVE, "stereo-ogg" or "mono-ogg"; turns are
# (speaker, text) with speaker "me" (local, left) or "them" (remote, right).
CALLS = [
    ("20240513", "090211", "1", "+4930123456", "stereo", True, [
        ("them", "Hi, it's Anna. Did you get the new logo drafts?"),
        ("me", "Yes, they arrived this morning. I like the second one."),
        ("them", "Great, I will send the final files on Friday."),
    ]),
    ("20240513", "104730", "0", "sip:support@pbx.example.org", "stereo", True, [
        ("me", "Hello, my desk phone keeps dropping calls after ten minutes."),
        ("them", "Thank you for calling. I will restart your line now."),
        ("me", "Perfect, thanks for the quick help."),
    ]),
    ("20240513", "141505", "1", "0612345678", "mono", True, [
        ("them", "This is Doctor Martin's office calling about your appointment."),
        ("me", "Oh yes, is Thursday at nine still fine?"),
        ("them", "Thursday at nine is confirmed. See you then."),
    ]),
    ("20240513", "163042", "0", "+4930123456", "stereo-ogg", False, [
        ("me", "Anna, one more thing about the invoice."),
        ("them", "Sure, what do you need?"),
    ]),
    ("20240514", "085500", "1", "sip:1002@pbx.example.org", "stereo", True, [
        ("them", "Morning, Tom here. The delivery is running late today."),
        ("me", "No problem. When do you expect it?"),
        ("them", "Around two in the afternoon."),
    ]),
    ("20240514", "112018", "1", "0800555010", "mono-ogg", False, [
        ("them", "Congratulations, you have been selected for a free cruise."),
        ("me", "No thank you."),
    ]),
    ("20240514", "130551", "0", "0612345678", "stereo-ogg", True, [
        ("me", "Hello, I need to move my appointment to next week."),
        ("them", "Of course. Would Tuesday at ten work for you?"),
        ("me", "Tuesday at ten is fine."),
    ]),
    ("20240514", "174009", "1", "+441632960123", "mono", False, [
        ("them", "Hi, Ravi calling about the quarterly report."),
        ("me", "I will send it tomorrow morning."),
    ]),
    ("20240515", "093000", "0", "sip:support@pbx.example.org", "stereo", False, [
        ("me", "The line works again, thank you."),
        ("them", "Glad to hear it. Have a nice day."),
    ]),
    ("20240515", "121212", "1", "+15555550142", "stereo", True, [
        ("them", "Hello, is this the bike shop?"),
        ("me", "Sorry, wrong number."),
        ("them", "Oh, my apologies. Goodbye."),
    ]),
    ("20240515", "154533", "0", "+4930123456", "mono-ogg", False, [
        ("me", "Anna, the final files look perfect."),
        ("them", "Wonderful, thanks for letting me know."),
    ]),
    ("20240516", "100527", "1", "sip:þór@pbx.example.org", "stereo", False, [
        ("them", "Hello, this is Thor from the Reykjavik office."),
        ("me", "Hi Thor, good to hear from you."),
    ]),
]

# Calls from other recorders, each in its own folder below the recordings:
# (folder, file name without extension, format, turns, BCR metadata or None).
# "oga" is Ogg Opus, "ulaw" WAVE with mu-law samples, "WAV" plain WAVE with
# an upper-case extension (as a PBX writes), "m4a" AAC (only when ffmpeg is
# there to encode it).
OTHER_CALLS = [
    ("Android/BCR", "20240516_083015.120+0200_in_+4930123456_Anna_Berger", "oga", [
        ("them", "Good morning, Anna from Berger Design again."),
        ("me", "Morning Anna, what can I do for you?"),
    ], {
        "timestamp_unix_ms": 1715841015120,
        "timestamp": "2024-05-16T08:30:15.120+02:00",
        "direction": "in",
        "sim_slot": 1,
        "call_log_name": "Anna Berger",
        "calls": [{"phone_number": "+4930123456", "phone_number_formatted": "+49 30 123456",
                   "caller_name": None, "contact_name": "Anna Berger"}],
    }),
    ("Android/BCR", "20240516_191500.004-0400_out_+15555550199_Front desk", "m4a", [
        ("me", "Hello, I would like to book a table for two."),
        ("them", "Certainly, for what time?"),
    ], None),
    ("pbx/2024/05/16", "out-5551234-101-20240516-113000-1715851800.42", "ulaw", [
        ("me", "Hi, this is a call from the office phone."),
        ("them", "Thanks for calling back."),
    ], None),
    ("pbx/2024/05/16", "in-5550000-5557788-20240516-150210-1715864530.57", "WAV", [
        ("them", "Hello, I am calling about my order."),
        ("me", "Let me look it up for you."),
    ], None),
]


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def duration(path):
    output = subprocess.run(["soxi", "-D", path], check=True, capture_output=True, text=True).stdout
    return float(output.strip())


def encode_number(number):
    """The file-name alphabet: Base64 with "-" and "," for 62 and 63."""
    return base64.b64encode(number.encode(), altchars=b"-,").decode().rstrip("=")


def say(work, index, voice, text):
    """One utterance as 8 kHz mono 16-bit WAVE."""
    raw = os.path.join(work, f"say{index}.raw.wav")
    path = os.path.join(work, f"say{index}.wav")
    run("espeak-ng", "-v", voice[0], "-s", voice[1], "-w", raw, text)
    run("sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", path)
    return path


def silence(work, index, seconds):
    path = os.path.join(work, f"quiet{index}.wav")
    run("sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, "trim", "0", f"{seconds:.4f}")
    return path


def build_call(work, turns):
    """Both sides of the call as two equally long tracks, and the segments
    (from and to in milliseconds, text) of each side."""
    local, remote = [], []
    segments = {"me": [], "them": []}
    position = 0.0
    for index, (speaker, text) in enumerate(turns):
        voice = LOCAL_VOICE if speaker == "me" else REMOTE_VOICE
        spoken = say(work, index, voice, text)
        length = duration(spoken)
        quiet = silence(work, index, length)
        gap = silence(work, f"gap{index}", GAP_SECONDS)
        (local if speaker == "me" else remote).extend([spoken, gap])
        (remote if speaker == "me" else local).extend([quiet, gap])
        segments[speaker].append((round(position * 1000), round((position + length) * 1000), text))
        position += length + GAP_SECONDS
    left = os.path.join(work, "left.wav")
    right = os.path.join(work, "right.wav")
    run("sox", *local, left)
    run("sox", *remote, right)
    return left, right, segments


def timestamp(ms):
    return f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d},{ms % 1000:03d}"


def whisper_json(segments):
    """The speech-to-text program's output: it keeps a leading space in every text."""
    return json.dumps({
        "systeminfo": "AVX = 1 | AVX2 = 1 | FMA = 1 | SSE3 = 1",
        "model": {"type": "base", "multilingual": False, "vocab": 51864},
        "params": {"model": "models/ggml-base.en.bin", "language": "en", "translate": False},
        "result": {"language": "en"},
        "transcription": [{
            "timestamps": {"from": timestamp(start), "to": timestamp(end)},
            "offsets": {"from": start, "to": end},
            "text": " " + text,
        } for start, end, text in segments],
    }, indent="\t") + "\n"


def write_call(folder, work, call):
    date, time, direction, number, kind, transcribed, turns = call
    left, right, segments = build_call(work, turns)
    base = os.path.join(folder, f"{date}_{time}_{direction}_{encode_number(number)}")
    stereo = kind.startswith("stereo")
    wave = os.path.join(work, "call.wav")
    if stereo:
        run("sox", "-M", left, right, "-b", "16", wave)
    else:
        run("sox", "-m", left, right, "-b", "16", wave)
    if kind.endswith("ogg"):
        run("opusenc", "--quiet", wave, base + ".ogg")
    else:
        shutil.copyfile(wave, base + ".wav")
    if not transcribed:
        return
    if stereo:
        files = {"L": segments["me"], "R": segments["them"]}
    else:
        files = {"MONO": sorted(segments["me"] + segments["them"])}
    for channel, channel_segments in files.items():
        with open(f"{base}_{channel}.json", "w", encoding="utf-8") as out:
            out.write(whisper_json(channel_segments))


def write_other_call(recordings, work, call):
    folder, name, kind, turns, metadata = call
    if kind == "m4a" and not shutil.which("ffmpeg"):
        return False
    left, right, _ = build_call(work, turns)
    target = os.path.join(recordings, folder)
    os.makedirs(target, exist_ok=True)
    base = os.path.join(target, name)
    wave = os.path.join(work, "call.wav")
    run("sox", "-M", left, right, "-b", "16", wave)
    if kind == "oga":
        run("opusenc", "--quiet", wave, base + ".oga")
    elif kind == "m4a":
        run("ffmpeg", "-v", "error", "-i", wave, "-c:a", "aac", base + ".m4a")
    elif kind == "ulaw":
        run("sox", wave, "-e", "u-law", base + ".wav")
    else:
        shutil.copyfile(wave, base + "." + kind)
    if metadata is not None:
        with open(base + ".json", "w", encoding="utf-8") as out:
            json.dump(metadata, out, indent=4)
            out.write("\n")
    return True


def parse_arguments():
    summary, _, details = __doc__.partition("\n\n")
    parser = argparse.ArgumentParser(
        prog="make-demo.py", description=summary,
        epilog=details.split("\n\n", 1)[-1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("app_folder", metavar="APP_FOLDER",
                        help="the folder of the vellowin executable (the build folder)")
    return parser.parse_args()


def main():
    app_folder = os.path.abspath(parse_arguments().app_folder)
    recordings = os.path.join(app_folder, "recordings")
    if os.path.lexists(recordings):
        print(f"{recordings} exists; leaving it as it is.")
        return
    for tool in ("espeak-ng", "sox", "soxi", "opusenc"):
        if not shutil.which(tool):
            sys.exit(f"make-demo: {tool} is missing (scripts/install-deps.sh installs it)")
    os.makedirs(app_folder, exist_ok=True)

    # Built aside and moved into place at once, so that a failed run leaves
    # no half-filled folder behind.
    staging = tempfile.mkdtemp(prefix=".recordings-", dir=app_folder)
    try:
        with tempfile.TemporaryDirectory() as work:
            for call in CALLS:
                write_call(staging, work, call)
            others = sum(write_other_call(staging, work, call) for call in OTHER_CALLS)
        for folder, _, _ in os.walk(staging):
            os.chmod(folder, 0o755)
        os.rename(staging, recordings)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise

    contacts = os.path.join(app_folder, "demo_contacts.json")
    if not os.path.exists(contacts):
        with open(contacts, "w", encoding="utf-8") as out:
            json.dump({"Contacts": CONTACTS}, out, indent=3, ensure_ascii=False)
            out.write("\n")
    print(f"Demo: {len(CALLS)} calls in {recordings}, and {others} from other recorders below it")


if __name__ == "__main__":
    try:
        main()
    except subprocess.CalledProcessError as error:
        sys.exit(f"make-demo: {' '.join(error.cmd)} failed: {error.stderr.decode(errors='replace').strip()}")
