#!/usr/bin/env python3
"""kv-report --html: the page parses as HTML and as XML, is self-contained
(no script, no external link or image) and holds the numbers of a record
file with known contents."""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from html.parser import HTMLParser


def record(tool, time, port, ok, message=None, **more):
    r = {"schema": 1, "tool": tool, "time": time, "host": "st1", "port": port, "ok": ok,
         "result": "ok" if ok else "chip", "message": message, "duration_s": 1.0}
    r.update(more)
    return json.dumps(r, ensure_ascii=False)


def channels(states):
    texts = {100: "成功", 101: "失败", 102: "未连接"}
    return [{"channel": i + 1, "state": s, "text": texts.get(s, "失败")} for i, s in enumerate(states)]


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.text, self.ids, self.refs = [], [], {}, []
        self.stack = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.append(tag)
        for key in ("src", "href"):
            if key in a:
                self.refs.append(a[key])
        if "id" in a:
            self.ids[a["id"]] = len(self.text)
        self.stack.append(a.get("id"))

    def handle_endtag(self, tag):
        if self.stack:
            self.stack.pop()

    def handle_data(self, data):
        self.text.append(data)


def main():
    tool = sys.argv[1]
    code = {"path": "/fw/app & <1>.hex", "size": 1, "sha256": "ab" * 32, "crc": "1D0F"}
    fw = {"path": "/fw/box.bin", "size": 1, "sha256": "cd" * 32}
    lines = [
        record("boot", "2026-12-14T08:10:00+08:00", "/dev/ttyUSB0", True, code=code, command="auto"),
        record("boot", "2026-12-14T08:20:00+08:00", "/dev/ttyUSB0", False, "Verify <failed>", code=code,
               command="auto"),
        record("boot", "2026-12-14T09:05:00+08:00", "/dev/ttyUSB1", True, code=code, command="auto"),
        record("rf", "2026-12-14T09:06:00+08:00", "/dev/ttyUSB2", True, command="write", device="receiver"),
        record("rf", "2026-12-14T09:07:00+08:00", "/dev/ttyUSB2", True, command="query", device="receiver"),
        record("pd", "2026-12-14T10:30:00+08:00", "/dev/ttyUSB3", False, "failed channels: 04", mode="online",
               firmware=fw, channels=channels([100, 100, 102, 101, 100, 100, 100, 100])),
        "{torn",
    ]
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "r.jsonl")
        page = os.path.join(d, "r.html")
        with open(src, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        run = subprocess.run([tool, "--json", "--html", page, src], capture_output=True, text=True, timeout=30)
        assert run.returncode == 0, run.stderr
        numbers = json.loads(run.stdout)
        assert numbers["units"] == {"total": 11, "passed": 9, "failed": 2, "yield": 9 / 11}, numbers["units"]
        assert numbers["malformed"] == 1
        html = open(page, encoding="utf-8").read()

    ET.fromstring(html.replace("<!DOCTYPE html>", ""))  # well-formed as XML
    p = Page()
    p.feed(html)
    p.close()
    assert "script" not in p.tags, "the page runs no script"
    assert p.refs == [], p.refs
    assert "svg" in p.tags and "rect" in p.tags
    text = "".join(p.text)
    # The totals.
    for expected in ("81.8 %", "11", "9", "2", "6"):
        assert expected in text, expected
    root = ET.fromstring(html.replace("<!DOCTYPE html>", ""))

    def card(name):
        for div in root.iter():
            if div.get("id") == name:
                return "".join(div.itertext())
        raise AssertionError("no card " + name)

    assert card("yield").startswith("81.8 %"), card("yield")
    assert card("units").startswith("11"), card("units")
    assert card("passed").startswith("9")
    assert card("failed").startswith("2")
    assert card("records").startswith("6")
    assert card("malformed").startswith("1")
    # Ports and channels with their yields, reasons with their counts.
    port = card("by-port")
    assert "/dev/ttyUSB0" in port and "50.0 %  (1/2)" in port, port
    assert "/dev/ttyUSB2" in port and "100.0 %  (1/1)" in port, port
    channel = card("by-channel")
    assert "/dev/ttyUSB3#04" in channel and "0.0 %  (0/1)" in channel, channel
    assert "/dev/ttyUSB3#03" not in channel
    reasons = card("by-reason")
    assert "Verify <failed>" in reasons and "失败" in reasons, reasons
    hours = card("by-hour")
    for hour in ("08", "09", "10"):
        assert hour in hours, hours
    totals = card("by-tool")
    assert "app & <1>.hex" in totals, totals
    # Bars are coloured by yield: the 50 % port red, the full ones green.
    fills = [e.get("fill") for e in root.iter() if e.tag.endswith("rect")]
    assert "#d64541" in fills and "#2f9e5b" in fills, fills
    print("ok")


if __name__ == "__main__":
    main()
