// SPDX-License-Identifier: GPL-3.0-or-later
// Every text the page shows, in English and Persian, and the lookup of a text in the page's
// language. Elements name their text by key: `data-i18n` for the content, `data-i18n-label`
// for aria-label, `data-i18n-title` for the title and `data-i18n-alt` for a picture's
// alternative text. A text may hold "{name}" slots, filled by `t(key, {name: value})`.
// The page's language is kept here, since every text depends on it.

// "fa" (right to left, the default) or "en".
let language = 'fa';

/** Sets the language in which texts are looked up (main.js switches the page with it). */
export function setPageLanguage(lang) {
  language = lang;
}

export const TEXTS = {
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
    repairLabel: "Repair damaged files",
    repairHint: "Rebuilds each damaged file from all its copies in the recording. When off, the better of two copies is kept.",
    followLabel: "Keep reading while the recording grows",
    followHint: "For a recording still being made: the last recording chosen is read as it grows, and each file appears as soon as it is complete. Reading stops when the recording has not grown for 30 seconds, or when you cancel.",
    followWaiting: "Waiting for data...",
    followRead: "read",
    followLastData: "last data {time} ago",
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
    fileMissingOne: "{size} missing in 1 place",
    fileMissing: "{size} missing in {n} places",
    fileConfirmed: "confirmed by {n} copies",
    fileReceivedOnce: "received once",
    diagnosticsTitle: "Extraction summary",
    diagnosticsShow: "Show details",
    diagnosticsHide: "Hide details",
    diagnosticsHint: "If something looks wrong, open the report file for file names and recovery details.",
    incompleteHint: "Some files are incomplete. Record the broadcast again and extract it into this same output folder: the next run can complete them.",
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
    diagRepaired: "Files repaired from several copies",
    diagConfirmed: "Files confirmed by two or more copies",
    appVersionLabel: "Version",
    instructionsTitle: "Instructions",
    instructionsButton: "Help",
    infoStep1Desc: "Set the receiver to Yahsat, frequency 11766, vertical polarization and symbol rate 27500; find Halvex Media and record to USB in TS format (minimum 3 hours).",
    infoStep2Desc: "Connect the USB to your phone, select the TS file(s) (Step 1) and the output folder (Step 2), then press Start extraction.",
    infoStep3Desc: "After finishing, open the output folder or share files with devices on the same network using Wi-Fi sharing.",
    extractionStopped: "Extraction stopped",
    genericError: "Error",
    notReady: "App is still starting. Please wait a moment.",
    bootFailed: "Failed to initialize the app. Please quit and reopen.",
    filesChosen: "{n} files:",
    listSeparator: ", ",
    locationPrefix: "Location:",
    progressOf: "of",
    finishedFilesOne: "{n} file",
    finishedFiles: "{n} files",
    extractedFilesOne: "{n} extracted file",
    extractedFiles: "{n} extracted files",
    selectLanguage: "Select Language",
    viewInstructions: "View instructions",
    qrImageAlt: "QR Code for Wi-Fi sharing",
    copyUrlLabel: "Copy Wi-Fi URL",
    copyUrlHint: "Click to copy",
    copyFailed: "Copy failed",
    wifiShareNotStarted: "Server did not start",
    finishedProblemsTitle: "Finished with problems",
    incompleteCountOne: "1 of {total} files is incomplete",
    incompleteCount: "{n} of {total} files are incomplete",
    noFilesTitle: "No broadcast files found",
    noFilesCaption: "The recording holds a transport stream, but no files broadcast by the service.",
    notRecordingTitle: "Not a transport-stream recording",
    notRecording: "{name} is not a transport-stream recording",
    nothingExtracted: "No files were extracted",
    emptyTitle: "Empty recording",
    emptyRecording: "{name} is empty",
    idleStopped: "Stopped after {seconds} s without new data",
    errNeedSpace: "The file being written needs {size} of free space.",
    diagJoins: "Recordings joined",
    moveUpShort: "Move up",
    moveDownShort: "Move down",
    removeShort: "Remove",
    earlierIncompleteOne: "1 incomplete file left by an earlier run is also in this folder",
    earlierIncomplete: "{n} incomplete files left by an earlier run are also in this folder",
    failedTitle: "Extraction failed",
    errNoSpace: "There is no space left on the drive of {path}.",
    errPermission: "There is no permission to use {path}.",
    errReadOnly: "{path} is on a read-only drive.",
    errMissing: "{path} was not found.",
    errNotFolder: "{path} is not a folder.",
    openFailedFile: "This file could not be opened. Open it yourself from this location:",
    openFailedFolder: "This folder could not be opened. Open it yourself from this location:",
    copyPath: "Copy path",
    pathCopied: "Copied",
    dismissNotice: "Close",
    wifiNoNetwork: "Phones cannot reach this address ({address}): this computer is not connected to a network. Connect to Wi-Fi first, then press Retry.",
    wifiGuessing: "Wrong links were tried {count} times from {address}.",
    wifiGuessingMany: "Wrong links were tried {count} times from {addresses} addresses, {addressCount} of them from {address}.",
    wifiGuessingLocked: "Guessing is refused for now; phones with the right link still get in.",
    recordingsOrder: "Recordings, in the order they are read",
    moveUp: "Move {name} up",
    moveDown: "Move {name} down",
    removeRecording: "Remove {name}",
    sourceDialogTitle: "Choose recordings",
    sourceDialogAccept: "Add",
    outputDialogTitle: "Choose the output folder",
    outputDialogAccept: "Choose",
    closeQuestionTitle: "Stop the extraction and quit?",
    closeQuestionText: "The extraction is still running. Quitting stops it as Cancel does: the file being received is kept as incomplete, and the report and the log are written.",
    closeQuestionQuit: "Stop and quit",
    closeQuestionKeep: "Keep extracting",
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
    repairLabel: "ترمیم فایل\u200cهای آسیب\u200cدیده",
    repairHint: "هر فایل آسیب\u200cدیده از همه نسخه\u200cهایش در ضبط بازسازی می\u200cشود. اگر خاموش باشد، نسخه بهتر از میان دو نسخه نگه داشته می\u200cشود.",
    followLabel: "ادامه خواندن تا وقتی ضبط بزرگ\u200cتر می\u200cشود",
    followHint: "برای ضبطی که هنوز ادامه دارد: آخرین ضبط انتخاب\u200cشده هم\u200cزمان با بزرگ شدنش خوانده می\u200cشود و هر فایل به محض کامل شدن ظاهر می\u200cشود. اگر ضبط 30 ثانیه بزرگ\u200cتر نشود یا لغو کنید، خواندن متوقف می\u200cشود.",
    followWaiting: "در انتظار داده...",
    followRead: "خوانده شد",
    followLastData: "آخرین داده {time} پیش",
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
    fileMissingOne: "{size} داده در 1 بخش کم است",
    fileMissing: "{size} داده در {n} بخش کم است",
    fileConfirmed: "تأییدشده با {n} نسخه",
    fileReceivedOnce: "فقط یک بار دریافت شد",
    diagnosticsTitle: "خلاصه استخراج",
    diagnosticsShow: "نمایش جزئیات",
    diagnosticsHide: "بستن جزئیات",
    diagnosticsHint: "اگر مشکلی دیدید، فایل گزارش را باز کنید تا نام فایل\u200cها و جزئیات بازیابی را ببینید.",
    incompleteHint: "بعضی فایل\u200cها ناقص\u200cاند. پخش را دوباره ضبط کنید و در همین پوشه خروجی استخراج کنید؛ اجرای بعدی می\u200cتواند آن\u200cها را کامل کند.",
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
    diagRepaired: "فایل\u200cهای ترمیم\u200cشده از چند نسخه",
    diagConfirmed: "فایل\u200cهای تأییدشده با دو نسخه یا بیشتر",
    appVersionLabel: "نسخه",
    instructionsTitle: "راهنما",
    instructionsButton: "راهنما",
    infoStep1Desc: "رسیور را روی یاهست، فرکانس 11766، پولاریزاسیون عمودی و سیمبل ریت 27500 تنظیم کنید؛ کانال هالوکس مدیا را پیدا کرده و پخش را روی فلش به فرمت TS ضبط کنید (حداقل 3 ساعت).",
    infoStep2Desc: "فلش را به گوشی وصل کنید، فایل(های) TS را انتخاب کنید (مرحله 1) و پوشه خروجی را مشخص کنید (مرحله 2)، سپس شروع استخراج را بزنید.",
    infoStep3Desc: "پس از اتمام، پوشه خروجی را باز کنید یا با اشتراک وای فای، فایل ها را با سایر دستگاه های همان شبکه به اشتراک بگذارید.",
    extractionStopped: "استخراج متوقف شد",
    genericError: "خطا",
    notReady: "برنامه هنوز آماده نیست. چند ثانیه صبر کنید.",
    bootFailed: "خطا در بارگذاری برنامه. لطفاً اپ را ببندید و دوباره باز کنید.",
    filesChosen: "{n} فایل:",
    listSeparator: "، ",
    locationPrefix: "محل:",
    progressOf: "از",
    finishedFilesOne: "{n} فایل",
    finishedFiles: "{n} فایل",
    extractedFilesOne: "{n} فایل استخراج شده",
    extractedFiles: "{n} فایل استخراج شده",
    selectLanguage: "انتخاب زبان",
    viewInstructions: "نمایش راهنما",
    qrImageAlt: "کد QR برای اشتراک از طریق Wi-Fi",
    copyUrlLabel: "کپی نشانی Wi-Fi",
    copyUrlHint: "برای کپی کلیک کنید",
    copyFailed: "کپی نشد",
    wifiShareNotStarted: "سرور راه اندازی نشد",
    finishedProblemsTitle: "با مشکل تمام شد",
    incompleteCountOne: "1 فایل از {total} فایل ناقص است",
    incompleteCount: "{n} فایل از {total} فایل ناقص است",
    noFilesTitle: "هیچ فایل پخشی پیدا نشد",
    noFilesCaption: "ضبط، استریم دارد اما هیچ فایلی از سرویس پخش در آن نیست.",
    notRecordingTitle: "فایل ضبط\u200cشده استریم نیست",
    notRecording: "{name} فایل ضبط\u200cشده استریم (TS) نیست",
    nothingExtracted: "هیچ فایلی استخراج نشد",
    emptyTitle: "فایل ضبط\u200cشده خالی است",
    emptyRecording: "{name} خالی است",
    idleStopped: "پس از {seconds} ثانیه بدون داده تازه متوقف شد",
    errNeedSpace: "فایلی که در حال نوشتن بود {size} فضای خالی لازم دارد.",
    diagJoins: "فایل\u200cهای ضبط\u200cشده پیوسته",
    moveUpShort: "انتقال به بالا",
    moveDownShort: "انتقال به پایین",
    removeShort: "حذف",
    earlierIncompleteOne: "1 فایل ناقص از اجرای قبلی هم در این پوشه هست",
    earlierIncomplete: "{n} فایل ناقص از اجرای قبلی هم در این پوشه هست",
    failedTitle: "استخراج انجام نشد",
    errNoSpace: "روی درایو {path} جای خالی نمانده است.",
    errPermission: "اجازه دسترسی به {path} وجود ندارد.",
    errReadOnly: "{path} روی درایوی فقط\u200cخواندنی است.",
    errMissing: "{path} پیدا نشد.",
    errNotFolder: "{path} پوشه نیست.",
    openFailedFile: "این فایل باز نشد. خودتان آن را از این مسیر باز کنید:",
    openFailedFolder: "این پوشه باز نشد. خودتان آن را از این مسیر باز کنید:",
    copyPath: "کپی مسیر",
    pathCopied: "کپی شد",
    dismissNotice: "بستن",
    wifiNoNetwork: "گوشی\u200cها به این نشانی ({address}) دسترسی ندارند: این رایانه به هیچ شبکه\u200cای وصل نیست. اول به Wi-Fi وصل شوید، سپس «تلاش مجدد» را بزنید.",
    wifiGuessing: "پیوندهای نادرست {count} بار از {address} امتحان شد.",
    wifiGuessingMany: "پیوندهای نادرست {count} بار از {addresses} نشانی امتحان شد، {addressCount} بار از {address}.",
    wifiGuessingLocked: "حدس زدن فعلاً پذیرفته نمی\u200cشود؛ گوشی\u200cهایی که پیوند درست را دارند همچنان وارد می\u200cشوند.",
    recordingsOrder: "فایل\u200cهای ضبط\u200cشده، به ترتیب خواندن",
    moveUp: "انتقال {name} به بالا",
    moveDown: "انتقال {name} به پایین",
    removeRecording: "حذف {name}",
    sourceDialogTitle: "انتخاب فایل\u200cهای ضبط\u200cشده",
    sourceDialogAccept: "افزودن",
    outputDialogTitle: "انتخاب پوشه خروجی",
    outputDialogAccept: "انتخاب",
    closeQuestionTitle: "استخراج متوقف شود و برنامه بسته شود؟",
    closeQuestionText: "استخراج هنوز در جریان است. بستن برنامه آن را مانند دکمه لغو متوقف می\u200cکند: فایلی که در حال دریافت است ناقص نگه داشته می\u200cشود و گزارش و لاگ نوشته می\u200cشوند.",
    closeQuestionQuit: "توقف و خروج",
    closeQuestionKeep: "ادامه استخراج",
  },
};

// The attributes that carry a text, by the attribute that names its key.
const ATTRIBUTES = {
  'data-i18n-label': 'aria-label',
  'data-i18n-title': 'title',
  'data-i18n-alt': 'alt',
};

/**
 * The text of `key` in the page's language, else in English, else the key itself, with
 * each "{name}" slot that `values` has filled in.
 */
export function t(key, values) {
  const text = lookup(key);
  if (values === undefined) return text;
  return text.replace(/\{(\w+)\}/g, (slot, name) =>
    (Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : slot));
}

// The slots that always read left to right: paths, sizes, counts, times, addresses. A name
// ("{name}") takes the direction of its own letters.
const LTR_SLOTS = new Set(['path', 'size', 'n', 'total', 'time', 'address', 'seconds']);

/**
 * The text of `key` as parts for `writeParts` (dom.js): the words as texts, and each slot
 * that `values` fills as a run isolated from them: {ltr: value} for a path, size, count,
 * time or address, {iso: value} for a name.
 */
export function tParts(key, values) {
  const parts = [];
  const text = lookup(key);
  let at = 0;
  for (const match of text.matchAll(/\{(\w+)\}/g)) {
    if (!Object.prototype.hasOwnProperty.call(values, match[1])) continue;
    if (match.index > at) parts.push(text.slice(at, match.index));
    const value = String(values[match[1]]);
    parts.push(LTR_SLOTS.has(match[1]) ? { ltr: value } : { iso: value });
    at = match.index + match[0].length;
  }
  if (at < text.length) parts.push(text.slice(at));
  return parts;
}

function lookup(key) {
  const own = TEXTS[language];
  if (own && Object.prototype.hasOwnProperty.call(own, key)) return own[key];
  if (Object.prototype.hasOwnProperty.call(TEXTS.en, key)) return TEXTS.en[key];
  return key;
}

/** Writes the texts that elements name by key, in the page's language. */
export function translatePage() {
  for (const el of document.querySelectorAll('[data-i18n]')) {
    el.textContent = t(el.dataset.i18n);
  }
  for (const [marker, attribute] of Object.entries(ATTRIBUTES)) {
    for (const el of document.querySelectorAll('[' + marker + ']')) {
      el.setAttribute(attribute, t(el.getAttribute(marker)));
    }
  }
}
