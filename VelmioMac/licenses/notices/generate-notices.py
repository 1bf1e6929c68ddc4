#!/usr/bin/python3
"""Writes ThirdPartyNotices.json: one notice per library, font, data set and model the
application ships or downloads. The Debian packages' texts are their copyright files; run on
the build machine after tools/install-deps, from any folder:

    /usr/bin/python3 VelmioMac/licenses/notices/generate-notices.py

Each notice also names, under "packages", the dependencies it covers (Debian package names from
tools/apt-packages.txt, npm packages from tools/npm, hub repositories of the downloaded models);
the application ignores that key and a test checks every shipped dependency is covered.
"""

import json
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
DEBIAN = "https://packages.debian.org/bookworm/"
HUB = "https://huggingface.co/"

# Title, Debian packages covered; the first package's copyright file is the text.
DEBIAN_NOTICES = [
    ("Qt Base", ["qt6-base-dev", "qt6-xdgdesktopportal-platformtheme"]),
    ("Qt Declarative (Qt Quick, QML and Controls)", [
        "qt6-declarative-dev", "qml6-module-qtqml", "qml6-module-qtqml-workerscript",
        "qml6-module-qtquick", "qml6-module-qtquick-controls", "qml6-module-qtquick-templates",
        "qml6-module-qtquick-layouts", "qml6-module-qtquick-window", "qml6-module-qtquick-shapes",
        "qml6-module-qtquick-dialogs", "qml6-module-qt-labs-folderlistmodel"]),
    ("Qt SVG", ["qt6-svg-dev"]),
    ("Qt Image Formats", ["qt6-image-formats-plugins"]),
    ("Qt Multimedia", ["qt6-multimedia-dev", "qml6-module-qtmultimedia"]),
    ("libglvnd (OpenGL)", ["libgl-dev"]),
    ("ICU", ["libicu-dev"]),
    ("curl", ["libcurl4-openssl-dev"]),
    ("OpenSSL", ["libssl-dev"]),
    ("OpenBLAS", ["libopenblas-dev"]),
    ("simdjson", ["libsimdjson-dev"]),
    ("JSON for Modern C++", ["nlohmann-json3-dev"]),
    ("Comic Neue", ["fonts-comic-neue"]),
    ("SentencePiece", ["libsentencepiece-dev"]),
    ("SoX Resampler (libsoxr)", ["libsoxr-dev"]),
    ("libsndfile", ["libsndfile1-dev"]),
    ("CMU Pronouncing Dictionary (Festival)", ["festlex-cmu"]),
    ("Festival part-of-speech lexicon", ["festlex-poslex"]),
    ("CMU Sphinx US English acoustic model and dictionary", ["pocketsphinx-en-us"]),
    ("PocketSphinx speech recognizer", ["libpocketsphinx-dev"]),
    ("SphinxBase", ["libsphinxbase-dev"]),
    ("Poppler", ["libpoppler-cpp-dev"]),
    ("Tesseract OCR", ["libtesseract-dev"]),
    ("Tesseract English trained data", ["tesseract-ocr-eng"]),
    ("Leptonica", ["libleptonica-dev"]),
    ("zlib", ["zlib1g-dev"]),
    ("systemd (sd-bus)", ["libsystemd-dev"]),
]

ONNX_RUNTIME = """MIT License

Copyright (c) Microsoft Corporation

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
"""

# Title, hub repositories, licence line; models are downloaded on request, never shipped.
APACHE = "Licensed under the Apache License, Version 2.0."
ON_HUB = "Licensed under the terms published on its model repository page."
MODEL_NOTICES = [
    ("Qwen3 chat models (MLX 4-bit)", ["mlx-community/Qwen3-0.6B-4bit", "mlx-community/Qwen3-1.7B-4bit",
        "mlx-community/Qwen3-4B-4bit", "mlx-community/Qwen3-8B-4bit"], APACHE),
    ("Gemma 4 chat models (MLX 4-bit)", ["mlx-community/gemma-4-E2B-it-4bit",
        "mlx-community/gemma-4-E4B-it-4bit"], ON_HUB),
    ("SmolVLM-500M photo model (MLX 4-bit)", ["mlx-community/SmolVLM-500M-Instruct-4bit"], APACHE),
    ("Pocket TTS voice", ["kyutai/pocket-tts-without-voice-cloning"], ON_HUB),
    ("Kokoro-82M voices", ["csukuangfj/kokoro-multi-lang-v1_0"], APACHE),
    ("Whisper base.en speech recognition (ONNX)", ["onnx-community/whisper-base.en"], ON_HUB),
]


def debian_text(package):
    return pathlib.Path("/usr/share/doc", package, "copyright").read_text(encoding="utf-8", errors="replace")


def main():
    apache = pathlib.Path("/usr/share/common-licenses/Apache-2.0").read_text(encoding="utf-8")
    notices = []
    for title, packages in DEBIAN_NOTICES:
        notices.append({"title": title, "source": DEBIAN + packages[0], "text": debian_text(packages[0]),
                        "packages": packages})
    notices.append({"title": "ONNX Runtime", "source": "https://github.com/microsoft/onnxruntime",
                    "text": ONNX_RUNTIME, "packages": ["onnxruntime-node"]})
    for title, repositories, licence in MODEL_NOTICES:
        pages = "\n".join(HUB + repository for repository in repositories)
        text = f"{licence}\n\nDownloaded from:\n{pages}\n"
        if licence == APACHE:
            text += "\n" + apache
        notices.append({"title": title, "source": HUB + repositories[0], "text": text, "packages": repositories})
    notices.sort(key=lambda notice: notice["title"].casefold())
    (HERE / "ThirdPartyNotices.json").write_text(json.dumps(notices, ensure_ascii=False, indent=1) + "\n",
                                                 encoding="utf-8")


main()
