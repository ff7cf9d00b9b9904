#!/usr/bin/env bash
# Seed corpora for the fuzz targets, made with our own tools: sox and opusenc
# for audio, hand-written JSON for the settings, contacts and transcription
# readers, recording names for the file-name scheme.
set -euo pipefail
corpus="$1"
mkdir -p "$corpus"
seed() { mkdir -p "$corpus/$1"; printf '%s' "$3" > "$corpus/$1/$2"; }

wave="$corpus/fuzz_wave_reader"
opus="$corpus/fuzz_opus_reader"
mkdir -p "$wave" "$opus"
if [ ! -f "$wave/stereo8k.wav" ]; then
  sox -n -r 8000 -c 2 -b 16 "$wave/stereo8k.wav" synth 0.05 sine 440 sine 660
  sox -n -r 16000 -c 1 -b 16 "$wave/mono16k.wav" synth 0.05 sine 1000
  sox -n -r 8000 -c 1 -b 8 "$wave/mono8bit.wav" synth 0.02 sine 300
  sox -n -r 48000 -c 6 -b 16 "$wave/six.wav" synth 0.01 sine 500
  sox -n -r 8000 -c 1 -b 16 "$opus/source.wav" synth 0.2 sine 440
  opusenc --quiet "$opus/source.wav" "$opus/mono.ogg"
  sox -n -r 48000 -c 2 -b 16 "$opus/stereo.wav" synth 0.2 sine 440 sine 880
  opusenc --quiet "$opus/stereo.wav" "$opus/stereo.ogg"
  cat "$opus/mono.ogg" "$opus/stereo.ogg" > "$opus/chained.ogg"
  rm -f "$opus"/*.wav
  sndfile="$corpus/fuzz_sndfile_reader"
  headers="$corpus/fuzz_audio_headers"
  mkdir -p "$sndfile" "$headers"
  sox -n -r 8000 -c 1 -b 16 "$headers/source.wav" synth 0.2 sine 440
  sox "$headers/source.wav" -e u-law "$sndfile/ulaw.wav"
  sox "$headers/source.wav" -e ima-adpcm "$sndfile/ima.wav"
  ffmpeg -v error -i "$headers/source.wav" -c:a libgsm_ms "$sndfile/gsm.wav"
  ffmpeg -v error -i "$headers/source.wav" -c:a flac "$sndfile/call.flac"
  ffmpeg -v error -i "$headers/source.wav" -c:a libmp3lame "$sndfile/call.mp3"
  ffmpeg -v error -i "$headers/source.wav" -c:a libvorbis "$sndfile/call.ogg"
  ffmpeg -v error -i "$headers/source.wav" -c:a aac "$headers/call.m4a"
  sox "$headers/source.wav" -t amr-nb "$headers/call.amr"
  ffmpeg -v error -i "$headers/call.amr" -c:a copy "$headers/call.3gp"
  rm -f "$headers/source.wav"
fi

seed fuzz_settings defaults.json '{"frmMain":{"width":600,"height":500,"positionX":30,"positionY":30,"maximized":false,"alwaysOnTop":true},"logging":{"logToFile":true,"maxFileSize":10485760,"maxUiLogLines":5000},"contacts":{"fileName":"demo_contacts.json"},"audio":{"outputDevice":"Desk"},"transcription":{"whisperExe":"w","model":"m","language":"pl","threadCount":4.9},"recordings":{"transcriptionFilter":3}}'
seed fuzz_settings comments.json '// comment
{ /* block */ "frmMain" : { "width" : "wide" } }'

seed fuzz_recording_name plain '20240131_154502_1_MTIz.wav'
seed fuzz_recording_name sip '20240131_154502_0_c2lwOjEyM0BwYng,_extra.part2.ogg'
seed fuzz_recording_name padded '20240131_1545_1_MTI=.WAV'

seed fuzz_transcription whisper.json "$(printf '{\n\t"systeminfo": "AVX = 1",\n\t"model": {"type": "base"},\n\t"params": {"language": "en"},\n\t"result": {"language": "en"},\n\t"transcription": [\n\t\t{\n\t\t\t"timestamps": {"from": "00:00:00,000", "to": "00:00:02,500"},\n\t\t\t"offsets": {"from": 0, "to": 2500},\n\t\t\t"text": " Hello\x01 world \xc5"\n\t\t},\n\t\t{"offsets": {"from": "x"}, "text": 5}\n\t]\n}\n')"
seed fuzz_transcription shapes.json '[{"transcription": {"offsets": [1, -2, 4.5e9]}}]'

seed fuzz_contacts demo.json '{"Contacts": [{"description": "ABC Ltd", "company": "ABC", "uri": "sip:123@pbx", "uri2": "123", "uri3": 456, "note": null}, {"description": "Second", "uri": "sip:123@pbx"}, {"uri": true}]}'
seed fuzz_contacts shapes.json '{"Contacts": [1, [2], {"description": {"a": 1}, "uri": ["x"]}, "s"]}'
seed fuzz_contacts root.json '[{"Contacts": {}}]'

seed fuzz_web_addresses sentence 'see http://example.com/a_(b)?c=1#d, or WWW.Example.ORG. (https://x.y/z))'
seed fuzz_web_addresses brackets '[http://[::1]:8080/]] "www.a.b/c?d=(e]" file://www.x http://'
seed fuzz_contacts escapes.json '{"x": [[{"a": -0}], "\u00e9\t", true], "Contacts": [{"description": "\u0141\u00f3d\u017a \"A\"\\/", "uri": -0, "uri2": 123456789012345678, "uri3": false, "company": null}, {"uri": "1", "uri": "2"}, {"note": 1.5}]}'
seed fuzz_transcription cases.json '{"transcription": [{"offsets": {"from": 4294967295, "to": 0}, "text": " İSTANBUL Straße ΣΟΦΙΑΣ \u212a OK"}, {"offsets": {"from": 5, "to": 3}, "text": "\u00c9COLE \u0000 \ud83d\ude00 A\u0301"}]}'
seed fuzz_content_range partial 'bytes 100-199/1000'
seed fuzz_content_range unsatisfied 'bytes */1000'
seed fuzz_content_range unknown 'Bytes 0-0/*'
seed fuzz_content_range negative 'bytes 0/-9'
# A key of 20 characters, then an answer that echoes it late and twice.
mkdir -p "$corpus/fuzz_server_answer"
printf '\x10abcdefghijklmnopqrst{"error":"                    bad key: Bearer \xff\xfe\x05"}' > "$corpus/fuzz_server_answer/echo"
seed fuzz_server_answer segments '@ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789{"text":" hi","segments":[{"start":0,"end":1.5,"text":" hi"}]}'
