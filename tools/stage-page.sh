#!/usr/bin/env bash
# Writes the page the application embeds into OUTDIR. Until the real page exists, this is a
# small page with a button per command, enough to drive the application by hand.
# Usage: tools/stage-page.sh OUTDIR
set -euo pipefail
out=${1:?usage: tools/stage-page.sh OUTDIR}
rm -rf "$out"
mkdir -p "$out"
cat > "$out/index.html" <<'HTML'
<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title></title></head>
<body>
<h1>HalvexExtractor</h1>
<div id="buttons"></div>
<pre id="log"></pre>
<script src="main.js"></script>
</body></html>
HTML
cat > "$out/main.js" <<'JS'
const log = (line) => { document.getElementById('log').textContent += line + '\n'; };
const calls = {
  get_app_version: {}, validate_directory: { path: '/tmp' },
  pick_source_files: { defaultPath: null }, pick_output_directory: { defaultPath: null },
  start_extraction: { sourcePaths: [], outputDir: '/tmp' }, cancel_extraction: {},
  start_wifi_share: { outputDir: '/tmp' }, stop_wifi_share: {}, get_wifi_share_state: {},
  generate_qr: { url: 'http://127.0.0.1:8080/?t=000000' }, open_path: { path: '/tmp' },
  get_diagnostic_log_dir: {}, read_last_diagnostic_report: { outputDir: '/tmp' },
};
for (const [name, args] of Object.entries(calls)) {
  const button = document.createElement('button');
  button.textContent = name;
  button.onclick = () => appBridge.invoke(name, args).then(
    (value) => log(name + ' → ' + JSON.stringify(value)),
    (error) => log(name + ' ✗ ' + error));
  document.getElementById('buttons').append(button);
}
if (window.appBridge) {
  appBridge.listen('extraction-event', (e) => log('event ' + JSON.stringify(e.payload)));
  appBridge.listen('diagnostic-report-ready', (e) => log('report ' + JSON.stringify(e.payload)));
}
JS
