// The application's page: the extractor screen, its summary panel, the Wi-Fi share screen,
// the two languages and the remembered preferences. It reaches the application only through
// the `appBridge` object that the host injects before this script runs.
'use strict';

// ---------------------------------------------------------------------------------------
// Texts

const TEXTS = {
  en: {
    appTitle: "Halvex Extractor",
    satelliteLabel: "Satellite",
    frequencyLabel: "Frequency",
    symbolRateLabel: "Symbol Rate",
    polarisationLabel: "Polarisation",
    verticalValue: "Vertical",
    step1Kicker: "STEP 1",
    step2Kicker: "STEP 2",
    step3Kicker: "STEP 3",
    step1Title: "Select the video recording file(s)",
    step2Title: "Select extracted files location",
    step3Title: "Extract",
    chooseFile: "Add files",
    chooseDirectory: "Choose directory",
    noFileSelected: "No files chosen",
    clearSelection: "Clear selected files",
    noDirectorySelected: "Location: None",
    startExtraction: "Start extraction",
    cancel: "Cancel",
    stopping: "Stopping...",
    progressTitle: "Progress",
    finishedTitle: "Extraction complete",
    statusRunning: "Extracting...",
    extractingFile: "Extracting:",
    finishedStatus: "Done",
    openOutputFolder: "Open folder",
    shareOverWifi: "Share over Wi-Fi",
    wifiShareTitle: "Share over Wi-Fi",
    wifiShareStarting: "Starting server...",
    wifiShareQrHint: "Scan with your phone to access files",
    wifiShareOpenBrowser: "Open browser",
    wifiShareStop: "Stop sharing",
    wifiShareRetry: "Retry",
    showFiles: "Show files",
    hideFiles: "Hide files",
    close: "Back",
    settingsTitle: "Settings",
    settingsLanguage: "Language",
    partial: "partial",
    diagnosticsTitle: "Extraction summary",
    diagnosticsShow: "Show details",
    diagnosticsHide: "Hide details",
    diagnosticsHint: "If something looks wrong, open the report file for file names and recovery details.",
    openReport: "Open report file",
    openLogDir: "Open log folder",
    diagEndState: "Recording ended",
    diagEndStateClean: "Complete — all files finished normally",
    diagEndStateCleanWithTruncated: "Ended normally — some files are incomplete",
    diagEndStateMidBody: "Stopped mid-file — recording may be too short or cut off",
    diagEndStateMidHeader: "Stopped in file header — stream ended unexpectedly",
    diagEndStateMidName: "Stopped while reading a filename",
    diagEndStateMidMagic: "Stopped between files — stream ended unexpectedly",
    diagEndStateMidMagicTrailing: "Complete — extra padding at end of stream",
    diagEndStateCancelled: "Stopped by user",
    diagFiles: "Files extracted",
    diagFilesTruncated: "Incomplete files",
    diagTotalRead: "Data scanned",
    diagRejected: "Corrupted records skipped",
    diagResyncs: "Stream recovery events",
    diagSkipped: "Duplicate files skipped",
    diagCcErrors: "Signal errors (lost packets)",
    diagDamagedNames: "Damaged file names",
    diagDuration: "Duration",
    appVersionLabel: "Version",
    instructionsTitle: "Instructions",
    instructionsButton: "Help",
    infoStep1Desc: "Set the receiver to Yahsat, frequency 11766, vertical polarization and symbol rate 27500; find Halvex Media and record to USB in TS format (minimum 3 hours).",
    infoStep2Desc: "Connect the USB to your phone, select the TS file(s) (Step 1) and the output folder (Step 2), then press Start extraction.",
    infoStep3Desc: "After finishing, open the output folder or share files with devices on the same network using Wi-Fi sharing.",
    extractionStopped: "Extraction stopped",
    genericError: "Error",
  },
  fa: {
    appTitle: "هالوکس اکسترکتور",
    satelliteLabel: "ماهواره",
    frequencyLabel: "فرکانس",
    symbolRateLabel: "سیمبل ریت",
    polarisationLabel: "پولاریزاسیون",
    verticalValue: "عمودی",
    step1Kicker: "مرحله 1",
    step2Kicker: "مرحله 2",
    step3Kicker: "مرحله 3",
    step1Title: "فایل(های) ضبط شده ویدیویی را انتخاب کنید",
    step2Title: "محل ذخیره فایل های استخراج شده",
    step3Title: "استخراج",
    chooseFile: "افزودن فایل\u200cها",
    chooseDirectory: "انتخاب پوشه",
    noFileSelected: "هیچ فایلی انتخاب نشده",
    clearSelection: "پاک کردن فایل\u200cهای انتخاب\u200cشده",
    noDirectorySelected: "محل: انتخاب نشده",
    startExtraction: "شروع استخراج",
    cancel: "لغو",
    stopping: "در حال توقف...",
    progressTitle: "پیشرفت",
    finishedTitle: "استخراج کامل شد",
    statusRunning: "در حال استخراج...",
    extractingFile: "در حال استخراج:",
    finishedStatus: "انجام شد",
    openOutputFolder: "باز کردن پوشه",
    shareOverWifi: "اشتراک از طریق Wi-Fi",
    wifiShareTitle: "اشتراک از طریق Wi-Fi",
    wifiShareStarting: "در حال راه اندازی سرور...",
    wifiShareQrHint: "با گوشی اسکن کنید تا به فایل ها دسترسی داشته باشید",
    wifiShareOpenBrowser: "باز کردن مرورگر",
    wifiShareStop: "توقف اشتراک گذاری",
    wifiShareRetry: "تلاش مجدد",
    showFiles: "نمایش فایل ها",
    hideFiles: "بستن فایل ها",
    close: "بازگشت",
    settingsTitle: "تنظیمات",
    settingsLanguage: "زبان",
    partial: "ناقص",
    diagnosticsTitle: "خلاصه استخراج",
    diagnosticsShow: "نمایش جزئیات",
    diagnosticsHide: "بستن جزئیات",
    diagnosticsHint: "اگر مشکلی دیدید، فایل گزارش را باز کنید تا نام فایل\u200cها و جزئیات بازیابی را ببینید.",
    openReport: "باز کردن فایل گزارش",
    openLogDir: "باز کردن پوشه لاگ",
    diagEndState: "پایان ضبط",
    diagEndStateClean: "کامل — همه فایل\u200cها عادی تمام شدند",
    diagEndStateCleanWithTruncated: "عادی تمام شد — بعضی فایل\u200cها ناقص\u200cاند",
    diagEndStateMidBody: "در میانه فایل قطع شد — شاید ضبط کوتاه یا ناقص باشد",
    diagEndStateMidHeader: "در هدر فایل قطع شد — استریم ناگهان تمام شده",
    diagEndStateMidName: "هنگام خواندن نام فایل قطع شد",
    diagEndStateMidMagic: "بین دو فایل قطع شد — استریم ناگهان تمام شده",
    diagEndStateMidMagicTrailing: "کامل — داده اضافه در انتهای استریم",
    diagEndStateCancelled: "توسط کاربر متوقف شد",
    diagFiles: "فایل\u200cهای استخراج\u200cشده",
    diagFilesTruncated: "فایل\u200cهای ناقص",
    diagTotalRead: "حجم داده اسکن\u200cشده",
    diagRejected: "رکوردهای خراب رد شده",
    diagResyncs: "بازیابی از خطای استریم",
    diagSkipped: "فایل\u200cهای تکراری رد شده",
    diagCcErrors: "خطای سیگنال (پکت گم\u200cشده)",
    diagDamagedNames: "نام فایل\u200cهای آسیب\u200cدیده",
    diagDuration: "مدت زمان",
    appVersionLabel: "نسخه",
    instructionsTitle: "راهنما",
    instructionsButton: "راهنما",
    infoStep1Desc: "رسیور را روی یاهست، فرکانس 11766، پولاریزاسیون عمودی و سیمبل ریت 27500 تنظیم کنید؛ کانال هالوکس مدیا را پیدا کرده و پخش را روی فلش به فرمت TS ضبط کنید (حداقل 3 ساعت).",
    infoStep2Desc: "فلش را به گوشی وصل کنید، فایل(های) TS را انتخاب کنید (مرحله 1) و پوشه خروجی را مشخص کنید (مرحله 2)، سپس شروع استخراج را بزنید.",
    infoStep3Desc: "پس از اتمام، پوشه خروجی را باز کنید یا با اشتراک وای فای، فایل ها را با سایر دستگاه های همان شبکه به اشتراک بگذارید.",
    extractionStopped: "استخراج متوقف شد",
    genericError: "خطا",
  },
};

const LANG_KEY = 'halvex-lang';
const SOURCE_DIR_KEY = 'halvex-last-source-dir';
const OUTPUT_DIR_KEY = 'halvex-last-output-dir';

const BRIDGE_WAIT_MS = 20000;
const BRIDGE_POLL_MS = 50;
const COPY_HIGHLIGHT_MS = 700;

// ---------------------------------------------------------------------------------------
// Page state

let lang = 'fa';
let sourcePaths = [];
let outputDir = null;
let extracting = false;
let files = [];
let unlisten = null;
let unlistenReport = null;
let bridgeReady = false;
let infoMenuOpen = false;
let settingsMenuOpen = false;
let fileListCollapsed = true;
let lastDiagnostics = null;
let lastReportPath = null;
let lastLogDir = null;
let diagCollapsed = true;
let currentWifiUrl = null;
let wifiBusy = false;

// Each run's handlers only act while their run is the current one, so that an event that
// slips past an ended subscription cannot touch a later run.
let runGeneration = 0;
let copyHighlightTimer = null;

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------------------
// Texts and preferences

/** The text of `key` in the current language, else in English, else the key itself. */
function t(key) {
  const own = TEXTS[lang];
  if (own && Object.prototype.hasOwnProperty.call(own, key)) return own[key];
  if (Object.prototype.hasOwnProperty.call(TEXTS.en, key)) return TEXTS.en[key];
  return key;
}

const isFa = () => lang === 'fa';

function storage() {
  try {
    return window.localStorage;
  } catch (_) {
    return null;
  }
}

/** The stored text under `key`; null when it is missing, empty or storage fails. */
function readSavedPath(key) {
  try {
    const value = storage().getItem(key);
    return typeof value === 'string' && value !== '' ? value : null;
  } catch (_) {
    return null;
  }
}

// The page works without persistence, so storage failures are ignored.
function savePath(key, path) {
  try {
    storage().setItem(key, path);
  } catch (_) {
    /* ignored */
  }
}

function removeSavedPath(key) {
  try {
    storage().removeItem(key);
  } catch (_) {
    /* ignored */
  }
}

/**
 * The folder of a path, with "/" or "\" as separators: null when the path has no separator,
 * the root itself for a file at the root, and "C:\" rather than "C:" for a drive's root.
 */
function parentDirectory(path) {
  const text = String(path ?? '').replace(/[/\\]+$/, '');
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  if (cut < 0) return null;
  if (cut === 0) return text.charAt(0);
  const before = text.slice(0, cut);
  return /^[A-Za-z]:$/.test(before) ? before + '\\' : before;
}

/** Switches the page to language `l` ("fa" is right to left, anything else left to right). */
function setLang(l) {
  lang = l;
  document.documentElement.lang = l;
  document.documentElement.dir = l === 'fa' ? 'rtl' : 'ltr';
  savePath(LANG_KEY, l);
  $('langSelect').value = l;

  for (const el of document.querySelectorAll('[data-i18n]')) {
    el.textContent = t(el.dataset.i18n);
  }

  const card = $('resultsCard');
  if (card.classList.contains('is-complete')) {
    $('resultsTitle').textContent = t('finishedTitle');
    setCaption(...formatFinishedSummary(files.length));
  } else {
    $('resultsTitle').textContent = t('progressTitle');
  }

  updateSelectionLabels();
  updateFileCount();
  updateFileListToggleLabel();
  renderDiagnostics();
  $('startBtn').textContent = t(startButtonKey());
}

// While a cancel is under way the disabled button says so in the new language as well.
function startButtonKey() {
  if (!extracting) return 'startExtraction';
  return $('startBtn').disabled ? 'stopping' : 'cancel';
}

// ---------------------------------------------------------------------------------------
// Bridge

function bridgeObject() {
  return typeof appBridge === 'undefined' ? null : appBridge;
}

function notReadyText() {
  return isFa()
    ? 'برنامه هنوز آماده نیست. چند ثانیه صبر کنید.'
    : 'App is still starting. Please wait a moment.';
}

function requireBridge() {
  if (!bridgeReady) throw new Error(notReadyText());
}

/** Calls the application's command `cmd`; the promise rejects with the command's error text. */
function invoke(cmd, args) {
  if (!bridgeReady) throw new Error(notReadyText());
  return bridgeObject().invoke(cmd, args);
}

/** Subscribes `handler` to the event `name`; resolves with the unsubscribe function. */
function listen(name, handler) {
  if (!bridgeReady) throw new Error(notReadyText());
  return bridgeObject().listen(name, handler);
}

function shellOpen(url) {
  if (!bridgeReady) throw new Error(notReadyText());
  return bridgeObject().openExternal(url);
}

function bridgeFound() {
  const bridge = bridgeObject();
  return bridge !== null && typeof bridge === 'object' && typeof bridge.invoke === 'function';
}

/** Resolves true once the bridge is there, false when 20 s pass without it. */
function waitForBridge() {
  return new Promise((resolve) => {
    const firstLook = Date.now();
    const look = () => {
      if (bridgeFound()) resolve(true);
      else if (Date.now() - firstLook >= BRIDGE_WAIT_MS) resolve(false);
      else setTimeout(look, BRIDGE_POLL_MS);
    };
    look();
  });
}

function bindBridge() {
  bridgeReady = true;
  $('bootError').hidden = true;
  showAppVersion();
}

async function showAppVersion() {
  try {
    const version = await invoke('get_app_version', {});
    if (typeof version === 'string' && version !== '') {
      $('appVersionValue').textContent = version;
      $('appVersionRow').hidden = false;
      $('appVersionBadge').textContent = 'v' + version;
    }
  } catch (_) {
    // The version is a courtesy; without it the page works the same.
  }
}

async function restoreOutputDir() {
  const saved = readSavedPath(OUTPUT_DIR_KEY);
  if (saved === null) return;
  try {
    const checked = await invoke('validate_directory', { path: saved });
    if (typeof checked === 'string' && checked !== '') {
      // A folder the user picked meanwhile wins over the remembered one.
      if (outputDir === null) {
        outputDir = checked;
        updateSelectionLabels();
      }
    } else if (checked === null) {
      removeSavedPath(OUTPUT_DIR_KEY);
    }
  } catch (_) {
    // Restoring is best effort and never shown.
  }
}

function endSubscriptions() {
  endEventSubscription();
  endReportSubscription();
}

function endEventSubscription() {
  const stop = unlisten;
  unlisten = null;
  callUnsubscribe(stop);
}

function endReportSubscription() {
  const stop = unlistenReport;
  unlistenReport = null;
  callUnsubscribe(stop);
}

function callUnsubscribe(stop) {
  if (typeof stop !== 'function') return;
  try {
    const result = stop();
    if (result && typeof result.catch === 'function') result.catch(() => {});
  } catch (err) {
    console.error(err);
  }
}

// ---------------------------------------------------------------------------------------
// Formatting

/** Escapes text for HTML element content and double-quoted attribute values. */
function escHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

/** A byte count with binary units: "512 B", "1.5 KB", "12.0 MB", "1.25 GB". */
function formatSize(bytes) {
  const n = toCount(bytes);
  if (n < 1024) return n + ' B';
  if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KB';
  if (n < 1024 * 1024 * 1024) return (n / (1024 * 1024)).toFixed(1) + ' MB';
  return (n / (1024 * 1024 * 1024)).toFixed(2) + ' GB';
}

/** Milliseconds as "5s", "2m 5s" or "1h 2m 5s", rounded to whole seconds (halves up). */
function formatDuration(ms) {
  const value = Number(ms);
  if (!(value > 0)) return '0s';
  const total = Math.round(value / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours > 0) return hours + 'h ' + minutes + 'm ' + seconds + 's';
  if (minutes > 0) return minutes + 'm ' + seconds + 's';
  return seconds + 's';
}

/** The caption of a finished run, "3 files • 1.2 MB", as parts for `setCaption`. */
function formatFinishedSummary(count) {
  const total = files.reduce((sum, f) => sum + f.size, 0);
  const parts = [isFa() ? count + ' فایل' : count + ' ' + (count === 1 ? 'file' : 'files')];
  if (total > 0) parts.push(' • ', { iso: formatSize(total) });
  return parts;
}

/** The last non-empty component of a path, split on "/" and "\"; else the path itself. */
function displayName(path) {
  const parts = String(path).split(/[/\\]/).filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : String(path);
}

function toCount(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** An event field under its snake_case name, else under its camelCase name. */
function field(payload, snake, camel) {
  const value = payload[snake];
  return value !== undefined && value !== null ? value : payload[camel];
}

function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// ---------------------------------------------------------------------------------------
// Errors

/** Shows `err` in the results caption and in a message dialog. */
function showError(err) {
  const message = errorText(err);
  console.error(message);
  const text = t('genericError') + ': ' + message;
  setCaption(t('genericError') + ': ', { iso: message });
  const bridge = bridgeObject();
  if (bridge && typeof bridge.showMessage === 'function') {
    try {
      Promise.resolve(bridge.showMessage(text, { kind: 'error' })).catch(() => {});
    } catch (_) {
      window.alert(text);
    }
  } else {
    window.alert(text);
  }
}

// ---------------------------------------------------------------------------------------
// Pop-ups

function setSettingsMenuOpen(open) {
  settingsMenuOpen = open;
  $('settingsMenu').hidden = !open;
  $('settingsBtn').setAttribute('aria-expanded', String(open));
  if (open) setInfoMenuOpen(false);
}

function setInfoMenuOpen(open) {
  infoMenuOpen = open;
  $('instructionsDropdown').hidden = !open;
  $('satChevron').classList.toggle('open', open);
  $('satelliteToggleBtn').setAttribute('aria-expanded', String(open));
}

function onDocumentClick(event) {
  const target = event.target;
  if (infoMenuOpen && !$('instructionsDropdown').contains(target) &&
      !$('satelliteToggleBtn').contains(target)) {
    setInfoMenuOpen(false);
  }
  if (settingsMenuOpen && !$('settingsMenu').contains(target) &&
      !$('settingsBtn').contains(target)) {
    setSettingsMenuOpen(false);
  }
}

// ---------------------------------------------------------------------------------------
// Selection

function updateSelectionLabels() {
  const clear = $('clearFilesBtn');
  clear.hidden = sourcePaths.length === 0;
  clear.title = t('clearSelection');
  clear.setAttribute('aria-label', t('clearSelection'));

  const source = $('sourcePathBox');
  if (sourcePaths.length === 0) {
    source.textContent = t('noFileSelected');
    source.classList.add('empty');
  } else {
    const names = sourcePaths.map((path) => ({ iso: displayName(path) }));
    const parts = names.length === 1
      ? names
      : [names.length + (isFa() ? ' فایل: ' : ' files: ')].concat(
        ...names.map((name, i) => (i === 0 ? [name] : [isFa() ? '، ' : ', ', name])));
    writeParts(source, parts);
    source.classList.remove('empty');
  }

  const output = $('outputPathBox');
  if (outputDir === null) {
    output.textContent = t('noDirectorySelected');
    output.classList.add('empty');
  } else {
    writeParts(output, [isFa() ? 'محل: ' : 'Location: ', { iso: displayName(outputDir) }]);
    output.classList.remove('empty');
  }
}

async function pickFile() {
  try {
    requireBridge();
    const picked = await invoke('pick_source_files', {
      defaultPath: readSavedPath(SOURCE_DIR_KEY),
    });
    if (!Array.isArray(picked) || picked.length === 0) return;
    const paths = picked.filter((p) => typeof p === 'string' && p !== '');
    // Parts of one recording may come from several dialogs; a path picked again is kept once.
    for (const path of paths) {
      if (!sourcePaths.includes(path)) sourcePaths.push(path);
    }
    const folder = paths.length > 0 ? parentDirectory(paths[0]) : null;
    if (folder !== null) savePath(SOURCE_DIR_KEY, folder);
    updateSelectionLabels();
  } catch (err) {
    showError(err);
  }
}

function clearSourceSelection() {
  if (extracting) return;
  sourcePaths = [];
  updateSelectionLabels();
}

async function pickDir() {
  try {
    requireBridge();
    const chosen = await invoke('pick_output_directory', {
      defaultPath: outputDir ?? readSavedPath(OUTPUT_DIR_KEY),
    });
    if (typeof chosen !== 'string' || chosen === '') return;
    outputDir = chosen;
    savePath(OUTPUT_DIR_KEY, chosen);
    updateSelectionLabels();
  } catch (err) {
    showError(err);
  }
}

// Opens a file or folder with the desktop's default handler; a failure is shown.
async function openPath(path) {
  if (path === null) return;
  try {
    requireBridge();
    await invoke('open_path', { path });
  } catch (err) {
    showError(err);
  }
}

function openOutputFolder() {
  return openPath(outputDir);
}

// ---------------------------------------------------------------------------------------
// Results card

function setResultsMode(mode) {
  const card = $('resultsCard');
  card.classList.remove('is-running', 'is-complete', 'is-error');
  card.classList.add('is-' + mode);
}

function setProgress(percent, text) {
  $('progressFill').style.width = text;
  $('progressPercent').textContent = text;
  $('progressBarTrack').setAttribute('aria-valuenow', String(Math.round(percent)));
}

/**
 * Writes the results caption from parts: a text, or {iso: text} for a run of its own
 * direction (a size, a file name, an error) that must not be reordered with the words
 * around it. The caption's text is the parts joined.
 */
function setCaption(...parts) {
  writeParts($('resultsCaption'), parts);
}

function writeParts(element, parts) {
  element.textContent = '';
  for (const part of parts) {
    if (typeof part === 'string') {
      element.appendChild(document.createTextNode(part));
    } else {
      const run = document.createElement('bdi');
      run.textContent = part.iso;
      element.appendChild(run);
    }
  }
}

function setExtracting(on) {
  extracting = on;
  const start = $('startBtn');
  start.disabled = false;
  start.textContent = t(on ? 'cancel' : 'startExtraction');
  start.classList.toggle('btn-danger', on);
  start.classList.toggle('btn-outline', !on);
  $('chooseFileBtn').disabled = on;
  $('chooseDirBtn').disabled = on;
  $('clearFilesBtn').disabled = on;
}

function setFileListCollapsed(collapsed) {
  fileListCollapsed = collapsed;
  $('fileListWrap').classList.toggle('collapsed', collapsed);
  $('fileListToggleBtn').setAttribute('aria-expanded', String(!collapsed));
  updateFileListToggleLabel();
}

function updateFileListToggleLabel() {
  $('fileListToggleText').textContent = t(fileListCollapsed ? 'showFiles' : 'hideFiles');
}

function updateFileCount() {
  const n = files.length;
  $('fileCount').textContent = isFa()
    ? n + ' فایل استخراج شده'
    : n + ' extracted file' + (n === 1 ? '' : 's');
}

function fileRowHtml(file) {
  const tag = file.truncated
    ? '<span class="tag-truncated" data-i18n="partial">' + escHtml(t('partial')) + '</span>'
    : '';
  return '<span class="file-done" aria-hidden="true">✓</span>' +
    '<span class="file-name" dir="auto">' + escHtml(file.name) + '</span>' + tag +
    '<span class="file-size" dir="ltr">' + escHtml(formatSize(file.size)) + '</span>';
}

function makeFileRow(file) {
  const row = document.createElement('li');
  row.className = 'file-entry';
  row.dataset.name = file.name;
  row.innerHTML = fileRowHtml(file);
  return row;
}

function fileRowFor(name) {
  for (const row of $('fileList').children) {
    if (row.dataset.name === name) return row;
  }
  return null;
}

function toFileEntry(raw) {
  const entry = raw && typeof raw === 'object' ? raw : {};
  return {
    name: String(entry.name ?? ''),
    size: toCount(entry.size),
    truncated: Boolean(entry.truncated),
  };
}

function resetResults() {
  files = [];
  $('fileList').textContent = '';
  $('fileListSection').hidden = true;
  $('wifiShareAction').hidden = true;
  $('openFolderBtn').hidden = true;
  setFileListCollapsed(true);
}

function resetInitialUI() {
  $('extractorScreen').classList.add('active');
  $('wifiScreen').classList.remove('active');
  setInfoMenuOpen(false);
  setSettingsMenuOpen(false);
  $('resultsCard').hidden = true;
  resetResults();
  setResultsMode('running');
  setProgress(0, '0%');
  setCaption('');
  $('resultsTitle').textContent = t('progressTitle');
  setExtracting(false);
  lastDiagnostics = null;
  lastReportPath = null;
  showDiagnostics(false);
  setDiagnosticsCollapsed(true);
}

// ---------------------------------------------------------------------------------------
// A run

async function toggleExtraction() {
  if (extracting) await cancelRun();
  else await startRun();
}

async function startRun() {
  if (sourcePaths.length === 0) {
    showError(t('noFileSelected'));
    return;
  }
  if (outputDir === null) {
    showError(t('noDirectorySelected'));
    return;
  }
  try {
    requireBridge();
  } catch (err) {
    showError(err);
    return;
  }

  resetResults();
  setProgress(0, '0%');
  setCaption(t('statusRunning'));
  $('resultsTitle').textContent = t('progressTitle');
  $('resultsCard').hidden = false;
  setResultsMode('running');
  setExtracting(true);
  // The card sits below the three steps; the run's progress should be in sight.
  $('resultsCard').scrollIntoView({ block: 'nearest' });

  endSubscriptions();
  lastDiagnostics = null;
  lastReportPath = null;
  lastLogDir = null;
  showDiagnostics(false);

  const generation = ++runGeneration;
  const current = () => generation === runGeneration;
  try {
    const stopEvents = await listen('extraction-event', (event) => {
      if (current()) handleEvent(event && event.payload);
    });
    if (current()) unlisten = stopEvents;
    else callUnsubscribe(stopEvents);
    const stopReports = await listen('diagnostic-report-ready', (event) => {
      if (current()) handleReportReady(event && event.payload);
    });
    if (current()) unlistenReport = stopReports;
    else callUnsubscribe(stopReports);
    await invoke('start_extraction', { sourcePaths: sourcePaths.slice(), outputDir });
  } catch (err) {
    if (!current()) return;
    runGeneration++;
    setExtracting(false);
    setResultsMode('error');
    setCaption(t('genericError') + ': ', { iso: errorText(err) });
    endSubscriptions();
  }
}

async function cancelRun() {
  const start = $('startBtn');
  start.disabled = true;
  start.textContent = t('stopping');
  try {
    await invoke('cancel_extraction', {});
    // The run may have finished while the answer was on its way.
    if (extracting) setCaption(t('stopping'));
  } catch (err) {
    if (extracting) {
      start.disabled = false;
      start.textContent = t('cancel');
    }
    showError(err);
  }
}

function handleReportReady(payload) {
  const report = payload && typeof payload === 'object' ? payload : {};
  lastReportPath = pathOrNull(report.reportPath ?? report.report_path);
  lastLogDir = pathOrNull(report.logDir ?? report.log_dir);
  renderDiagnostics();
}

function pathOrNull(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

/** Handles one "extraction-event" payload, by its "type". */
function handleEvent(payload) {
  if (!payload || typeof payload !== 'object') return;
  switch (payload.type) {
    case 'fileStarted':
      setCaption(t('extractingFile') + ' ', { iso: String(payload.name ?? '') });
      break;
    case 'fileCompleted':
      onFileCompleted(payload);
      break;
    case 'progress':
      onProgress(payload);
      break;
    case 'finished':
      onFinished(payload);
      break;
    case 'failed':
      runGeneration++;
      setExtracting(false);
      setResultsMode('error');
      setCaption(t('genericError') + ': ', { iso: String(payload.message ?? '') });
      endSubscriptions();
      break;
    default:
      // "started" and the run's diagnostic events change nothing on screen.
      break;
  }
}

function onFileCompleted(payload) {
  const entry = toFileEntry(payload);
  const index = files.findIndex((f) => f.name === entry.name);
  if (index >= 0) {
    files[index] = entry;
    const row = fileRowFor(entry.name);
    if (row) row.innerHTML = fileRowHtml(entry);
    else $('fileList').appendChild(makeFileRow(entry));
  } else {
    files.push(entry);
    $('fileList').appendChild(makeFileRow(entry));
  }
  updateFileCount();
  $('fileListSection').hidden = false;
  setFileListCollapsed(true);
}

function onProgress(payload) {
  const raw = Number(payload.percent);
  const percent = Number.isFinite(raw) ? Math.min(100, Math.max(0, raw)) : 0;
  setProgress(percent, percent.toFixed(1) + '%');
  const mbps = Number(payload.mbps);
  setCaption(
    { iso: formatSize(field(payload, 'bytes_read', 'bytesRead')) },
    ' ' + (isFa() ? 'از' : 'of') + ' ',
    { iso: formatSize(field(payload, 'total_bytes', 'totalBytes')) },
    ' • ',
    { iso: (Number.isFinite(mbps) ? mbps : 0).toFixed(1) + ' MB/s' },
  );
}

function onFinished(payload) {
  setExtracting(false);
  if (Array.isArray(payload.files)) {
    files = payload.files.map(toFileEntry);
    // The list follows the final file list: the file being written when the input ended or
    // the run was cancelled has no completion event of its own, and sizes may have changed.
    redrawFileList();
  } else if ($('fileList').children.length === 0 && files.length > 0) {
    redrawFileList();
  }
  lastDiagnostics = buildDiagnostics(payload);

  if (lastDiagnostics.endState === 'cancelled') {
    setResultsMode('error');
    $('resultsTitle').textContent = t('extractionStopped');
    setCaption(...formatFinishedSummary(files.length));
  } else {
    setResultsMode('complete');
    $('resultsTitle').textContent = t('finishedTitle');
    setCaption(...formatFinishedSummary(files.length));
    setProgress(100, '100%');
  }

  updateFileCount();
  if (files.length > 0) {
    $('fileListSection').hidden = false;
    setFileListCollapsed(true);
  }

  renderDiagnostics();
  showDiagnostics(true);

  if (outputDir !== null) {
    $('wifiShareAction').hidden = false;
    $('openFolderBtn').hidden = false;
    $('shareWifiBtn').hidden = files.length === 0;
  }
  // "diagnostic-report-ready" may still come, so only the run's events end here.
  endEventSubscription();
}

function redrawFileList() {
  const list = $('fileList');
  list.textContent = '';
  for (const file of files) list.appendChild(makeFileRow(file));
}

// ---------------------------------------------------------------------------------------
// Summary panel

function buildDiagnostics(payload) {
  const count = (snake, camel) => toCount(field(payload, snake, camel));
  return {
    endState: String(field(payload, 'end_state', 'endState') ?? ''),
    totalBytesRead: count('total_bytes_read', 'totalBytesRead'),
    elapsedMs: count('elapsed_ms', 'elapsedMs'),
    rejectedHeaders: count('rejected_headers', 'rejectedHeaders'),
    resyncCount: count('resync_count', 'resyncCount'),
    skippedRepeats: count('skipped_repeats', 'skippedRepeats'),
    ccDiscontinuities: count('cc_discontinuities', 'ccDiscontinuities'),
    damagedNames: count('damaged_names', 'damagedNames'),
    fileCount: files.length,
    truncatedCount: files.filter((f) => f.truncated).length,
  };
}

/** True when no file is truncated and the stream needed no recovery; repeats do not count. */
function filesFullyComplete(d) {
  return d.truncatedCount === 0 && d.resyncCount === 0 && d.rejectedHeaders === 0 &&
    d.ccDiscontinuities === 0 && d.damagedNames === 0;
}

const END_STATE_KEYS = {
  'clean': 'diagEndStateClean',
  'cancelled': 'diagEndStateCancelled',
  'mid-body': 'diagEndStateMidBody',
  'mid-header': 'diagEndStateMidHeader',
  'mid-magic2': 'diagEndStateMidHeader',
  'mid-filename': 'diagEndStateMidName',
  'mid-magic': 'diagEndStateMidMagic',
};

function endStateLabel(state) {
  return Object.prototype.hasOwnProperty.call(END_STATE_KEYS, state)
    ? t(END_STATE_KEYS[state])
    : state;
}

function displayEndState(d) {
  const complete = filesFullyComplete(d);
  if (d.endState === 'mid-magic' && complete) return t('diagEndStateMidMagicTrailing');
  if (d.endState === 'mid-body' && complete) return t('diagEndStateClean');
  if (d.endState === 'clean' && d.truncatedCount > 0) return t('diagEndStateCleanWithTruncated');
  return endStateLabel(d.endState);
}

/** "warn", "ok" or null. */
function endStateTone(d) {
  const state = d.endState;
  if (d.truncatedCount > 0) return 'warn';
  if (state === 'clean') return 'ok';
  if (state === 'cancelled') return null;
  if ((state === 'mid-magic' || state === 'mid-body') && filesFullyComplete(d)) return 'ok';
  if (['mid-body', 'mid-header', 'mid-magic2', 'mid-filename', 'mid-magic'].includes(state)) {
    return 'warn';
  }
  return null;
}

function diagnosticCells(d) {
  const cells = [
    { label: 'diagFiles', value: String(d.fileCount), tone: null },
    {
      label: 'diagFilesTruncated',
      value: String(d.truncatedCount),
      tone: d.truncatedCount > 0 ? 'warn' : 'ok',
    },
    { label: 'diagEndState', value: displayEndState(d), tone: endStateTone(d) },
    { label: 'diagDuration', value: formatDuration(d.elapsedMs), tone: null },
    { label: 'diagTotalRead', value: formatSize(d.totalBytesRead), tone: null },
  ];
  const optional = [
    ['diagCcErrors', d.ccDiscontinuities, 'warn'],
    ['diagDamagedNames', d.damagedNames, 'warn'],
    ['diagResyncs', d.resyncCount, 'warn'],
    ['diagRejected', d.rejectedHeaders, 'warn'],
    ['diagSkipped', d.skippedRepeats, null],
  ];
  for (const [label, count, tone] of optional) {
    if (count > 0) cells.push({ label, value: String(count), tone });
  }
  return cells;
}

function renderDiagnostics() {
  const grid = $('diagnosticsGrid');
  if (lastDiagnostics === null) {
    grid.textContent = '';
    return;
  }
  grid.innerHTML = diagnosticCells(lastDiagnostics).map((cell) =>
    '<div class="diagnostic-cell' + (cell.tone ? ' ' + cell.tone : '') + '">' +
      '<span class="label">' + escHtml(t(cell.label)) + '</span>' +
      '<span class="value" dir="auto">' + escHtml(cell.value) + '</span>' +
    '</div>').join('');
  setDiagnosticsCollapsed(diagCollapsed);
  $('openReportBtn').disabled = lastReportPath === null;
  $('openLogDirBtn').disabled = lastLogDir === null;
}

function setDiagnosticsCollapsed(collapsed) {
  diagCollapsed = collapsed;
  $('diagnosticsWrap').classList.toggle('collapsed', collapsed);
  $('diagnosticsToggleBtn').setAttribute('aria-expanded', String(!collapsed));
  $('diagnosticsToggleText').textContent = t(collapsed ? 'diagnosticsShow' : 'diagnosticsHide');
}

function toggleDiagnostics() {
  setDiagnosticsCollapsed(!diagCollapsed);
}

function showDiagnostics(show) {
  $('diagnosticsSection').hidden = !show;
}

function openReportFile() {
  return openPath(lastReportPath);
}

async function openLogDirectory() {
  try {
    requireBridge();
    if (lastLogDir === null) {
      lastLogDir = pathOrNull(await invoke('get_diagnostic_log_dir', {}));
    }
  } catch (err) {
    showError(err);
    return;
  }
  await openPath(lastLogDir);
}

// ---------------------------------------------------------------------------------------
// Wi-Fi share screen

function showWifiShare() {
  setInfoMenuOpen(false);
  setSettingsMenuOpen(false);
  $('extractorScreen').classList.remove('active');
  $('wifiScreen').classList.add('active');
  startWifi();
}

function showExtractor() {
  $('wifiScreen').classList.remove('active');
  $('extractorScreen').classList.add('active');
}

function setWifiButtonsDisabled(disabled) {
  for (const id of ['openBrowserBtn', 'stopWifiBtn', 'retryWifiBtn']) $(id).disabled = disabled;
}

async function startWifi() {
  if (outputDir === null || wifiBusy) return;
  wifiBusy = true;
  setWifiButtonsDisabled(true);
  $('wifiStarting').hidden = false;
  $('wifiRunning').hidden = true;
  $('wifiError').hidden = true;
  try {
    const state = await invoke('start_wifi_share', { outputDir });
    if (!state || state.running !== true || typeof state.url !== 'string' || state.url === '') {
      throw new Error('Server did not start');
    }
    const url = state.url;
    currentWifiUrl = url;
    $('wifiUrl').textContent = url;
    $('wifiStarting').hidden = true;
    $('wifiRunning').hidden = false;
    try {
      const picture = await invoke('generate_qr', { url });
      // A later start may have replaced the address while the picture was drawn.
      if (currentWifiUrl === url && typeof picture === 'string') $('qrImage').src = picture;
    } catch (err) {
      console.error(errorText(err));
    }
  } catch (err) {
    $('wifiStarting').hidden = true;
    $('wifiError').hidden = false;
    $('wifiErrorMsg').textContent = String(err);
  } finally {
    wifiBusy = false;
    setWifiButtonsDisabled(false);
  }
}

function copyWithTextArea(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.style.position = 'absolute';
  area.style.left = '-9999px';
  document.body.appendChild(area);
  try {
    area.select();
    if (!document.execCommand('copy')) throw new Error('Copy failed');
  } finally {
    area.remove();
  }
}

async function copyUrl() {
  if (currentWifiUrl === null) return;
  const url = currentWifiUrl;
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(url);
    } else {
      copyWithTextArea(url);
    }
  } catch (err) {
    showError(err);
    return;
  }
  const box = $('wifiUrlBox');
  box.style.backgroundColor = '#f1eadf';
  clearTimeout(copyHighlightTimer);
  copyHighlightTimer = setTimeout(() => {
    box.style.backgroundColor = '';
  }, COPY_HIGHLIGHT_MS);
}

async function openBrowser() {
  if (currentWifiUrl === null) return;
  try {
    await shellOpen(currentWifiUrl);
  } catch (err) {
    showError(err);
  }
}

async function stopWifi() {
  try {
    await invoke('stop_wifi_share', {});
  } catch (err) {
    console.error(errorText(err));
  }
  currentWifiUrl = null;
  showExtractor();
}

// ---------------------------------------------------------------------------------------
// Boot

function wireControls() {
  const on = (id, type, handler) => $(id).addEventListener(type, handler);
  on('settingsBtn', 'click', () => setSettingsMenuOpen(!settingsMenuOpen));
  on('satelliteToggleBtn', 'click', () => setInfoMenuOpen(!infoMenuOpen));
  on('chooseFileBtn', 'click', pickFile);
  on('clearFilesBtn', 'click', clearSourceSelection);
  on('chooseDirBtn', 'click', pickDir);
  on('startBtn', 'click', toggleExtraction);
  on('fileListToggleBtn', 'click', () => setFileListCollapsed(!fileListCollapsed));
  on('openFolderBtn', 'click', openOutputFolder);
  on('shareWifiBtn', 'click', showWifiShare);
  on('langSelect', 'change', (event) => setLang(event.target.value));
  on('diagnosticsToggleBtn', 'click', toggleDiagnostics);
  on('openReportBtn', 'click', openReportFile);
  on('openLogDirBtn', 'click', openLogDirectory);
  on('backToExtractorBtn', 'click', showExtractor);
  on('openBrowserBtn', 'click', openBrowser);
  on('stopWifiBtn', 'click', stopWifi);
  on('retryWifiBtn', 'click', startWifi);
  on('wifiUrlBox', 'click', copyUrl);
  on('wifiUrlBox', 'keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      copyUrl();
    }
  });
}

async function boot() {
  wireControls();
  setLang(readSavedPath(LANG_KEY) === 'en' ? 'en' : 'fa');
  resetInitialUI();
  updateSelectionLabels();
  updateFileListToggleLabel();
  document.addEventListener('click', onDocumentClick);
  window.addEventListener('pagehide', endSubscriptions);
  // Recordings come only from the dialog; a dropped file must not replace the page.
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => event.preventDefault());

  if (await waitForBridge()) {
    bindBridge();
    await restoreOutputDir();
  } else {
    const bootError = $('bootError');
    bootError.textContent = isFa()
      ? 'خطا در بارگذاری برنامه. لطفاً اپ را ببندید و دوباره باز کنید.'
      : 'Failed to initialize the app. Please quit and reopen.';
    bootError.hidden = false;
  }
}

boot();
