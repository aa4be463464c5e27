#!/usr/bin/env python3
"""Renders the operators' manual (Markdown) to one whole HTML page.

    manual.py MANUAL.md TEMPLATE.html OUTPUT.html

The Markdown goes through cmark, the CommonMark reference renderer (the
manual keeps to plain CommonMark: no tables, no raw HTML); the result is set into TEMPLATE at @BODY@,
with the page's title (the first heading) at @TITLE@. Every picture the
manual shows by a relative path is embedded as a data: URI, so that the page
is one file that reads the same wherever it is copied. A picture that is
missing is an error: a release must not ship a manual with holes in it.
"""
import base64
import html
import pathlib
import re
import subprocess
import sys
import urllib.parse

MIME = {".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif", ".svg": "image/svg+xml"}


def render(markdown: pathlib.Path) -> str:
    return subprocess.run(
        ["cmark", "--to", "html", str(markdown)],
        check=True, capture_output=True, text=True, encoding="utf-8").stdout


def embed_pictures(body: str, folder: pathlib.Path) -> str:
    missing = []

    def data_uri(match: re.Match) -> str:
        src = html.unescape(match.group(2))
        if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", src) or src.startswith("/"):
            return match.group(0)  # a web address or an absolute path: left as written
        picture = folder / urllib.parse.unquote(src)
        mime = MIME.get(picture.suffix.lower())
        if mime is None or not picture.is_file():
            missing.append(src)
            return match.group(0)
        encoded = base64.b64encode(picture.read_bytes()).decode("ascii")
        return f'{match.group(1)}data:{mime};base64,{encoded}{match.group(3)}'

    body = re.sub(r'(<img\b[^>]*?\bsrc=")([^"]*)(")', data_uri, body)
    if missing:
        sys.exit(f"manual.py: pictures not found beside {folder}: {', '.join(missing)}")
    return body


def title_of(body: str, markdown: pathlib.Path) -> str:
    match = re.search(r"<h1[^>]*>(.*?)</h1>", body, re.S)
    if not match:
        return html.escape(markdown.stem)
    return html.escape(html.unescape(re.sub(r"<[^>]+>", "", match.group(1))).strip())


def main() -> None:
    if len(sys.argv) != 4:
        sys.exit("usage: manual.py MANUAL.md TEMPLATE.html OUTPUT.html")
    markdown, template, output = (pathlib.Path(a) for a in sys.argv[1:])
    body = embed_pictures(render(markdown), markdown.parent)
    page = template.read_text(encoding="utf-8")
    page = page.replace("@TITLE@", title_of(body, markdown)).replace("@BODY@", body.rstrip("\n"))
    output.parent.mkdir(parents=True, exist_ok=True)
    output.write_text(page, encoding="utf-8", newline="\n")


if __name__ == "__main__":
    main()
