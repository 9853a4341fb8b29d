// SPDX-License-Identifier: GPL-3.0-or-later
// Following a recording that is still being written: the "keep reading while the recording
// grows" switch of step 3 (a preference kept in local storage), and the progress area of a
// run that follows, which shows the rate and the time since data last came instead of a
// percentage, since the recording's final size is not known.
import { saveFollow } from './preferences.js';
import { t } from './texts.js';
import { formatSize, formatDuration, field } from './format.js';
import { $, setCaption, ltr } from './dom.js';

// Whether the next run follows its recording; sent as `follow` when a run starts.
let enabled = false;

// The run that follows: when bytes last came (a performance.now() time, or null before the
// first), how many had come, the latest rate, and the timer that ages the time shown.
const view = { lastDataAt: null, bytesRead: 0, mbps: 0, timer: null };

/** Sets the preference and the switch, and keeps it for the next start. */
export function setFollow(on, remember = true) {
  enabled = on;
  $('followToggle').checked = on;
  if (remember) saveFollow(on);
}

/** Whether the next run follows its recording, as the switch says. */
export function followEnabled() {
  return enabled;
}

/** Whether the current run follows its recording. */
export function isFollowing() {
  return view.timer !== null;
}

/** A run that follows has started: no percentage, and the caption ages once a second. */
export function startFollowView() {
  stopFollowView();
  view.lastDataAt = null;
  view.bytesRead = 0;
  view.mbps = 0;
  $('resultsCard').classList.add('is-following');
  view.timer = setInterval(render, 1000);
  render();
}

/**
 * The run has ended; the card shows its outcome as any run's. The rate gives way to how much
 * was read, which a cancelled run keeps showing.
 */
export function stopFollowView() {
  if (view.timer !== null) {
    clearInterval(view.timer);
    const read = formatSize(view.bytesRead);
    $('progressPercent').textContent = read;
    $('progressBarTrack').setAttribute('aria-valuetext', read);
  }
  view.timer = null;
  $('resultsCard').classList.remove('is-following');
}

/** A "progress" event of a run that follows. */
export function showFollowProgress(payload) {
  const bytes = Number(field(payload, 'bytes_read', 'bytesRead')) || 0;
  if (bytes > view.bytesRead) {
    view.bytesRead = bytes;
    view.lastDataAt = performance.now();
  }
  const mbps = Number(payload.mbps);
  view.mbps = Number.isFinite(mbps) && mbps > 0 ? mbps : 0;
  render();
}

function render() {
  // The rate of the last interval, or nothing while no data has come for a while.
  const idle = view.lastDataAt === null || performance.now() - view.lastDataAt > 1500;
  const rate = (idle ? 0 : view.mbps).toFixed(1) + ' MB/s';
  $('progressPercent').textContent = rate;
  $('progressBarTrack').setAttribute('aria-valuetext', rate);
  if (view.lastDataAt === null) {
    setCaption(t('followWaiting'));
    return;
  }
  const [before, after = ''] = t('followLastData').split('{time}');
  setCaption(
    ltr(formatSize(view.bytesRead)), ' ' + t('followRead') + ' • ' + before,
    ltr(formatDuration(performance.now() - view.lastDataAt)), after,
  );
}
