// The page's shared part (the session, its CSRF token, logging out, the event stream) and the
// live page: the camera's picture, the monitor's state and the record button.
'use strict';

const Movarix = (() => {
  let csrf = '';
  let passwordSet = true;

  function toLogin() {
    window.location.assign('/login');
  }

  // GET and parse JSON; a lost session goes back to the login page.
  async function getJson(path) {
    const response = await fetch(path, {credentials: 'same-origin', cache: 'no-store'});
    if (response.status === 401) {
      toLogin();
      throw new Error('未登录');
    }
    if (!response.ok) throw new Error(await errorText(response));
    return response.json();
  }

  async function errorText(response) {
    try {
      const body = await response.json();
      if (body && body.error) return body.error;
    } catch (e) {
      // not JSON: the status says enough
    }
    return '出错了（' + response.status + '）';
  }

  // The session's CSRF token, which every POST carries.
  async function session() {
    const s = await getJson('/api/session');
    csrf = s.csrf || '';
    passwordSet = !!s.password;
    return s;
  }

  // POST with the session's token; form, when given, is sent as the request's form fields.
  async function post(path, form) {
    if (!csrf) await session();
    const request = {
      method: 'POST',
      credentials: 'same-origin',
      headers: {'X-CSRF-Token': csrf},
    };
    if (form) request.body = new URLSearchParams(form);
    const response = await fetch(path, request);
    if (response.status === 401) {
      toLogin();
      throw new Error('未登录');
    }
    if (!response.ok) throw new Error(await errorText(response));
    return response.json().catch(() => ({}));
  }

  // "2026-12-14T14:07:09" as the program writes times: 2026-12-14 14:07:09.
  function timeText(iso) {
    return iso ? iso.replace('T', ' ') : '';
  }

  function bytesText(bytes) {
    if (typeof bytes !== 'number' || bytes < 0) return '未知';
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let value = bytes;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    return (unit === 0 ? value : value.toFixed(1)) + ' ' + units[unit];
  }

  // The one event stream of the tab: handlers by event name, each given the parsed data.
  function listen(handlers, onState) {
    const events = new EventSource('/api/events');
    for (const [name, handle] of Object.entries(handlers)) {
      events.addEventListener(name, (e) => {
        let data;
        try {
          data = JSON.parse(e.data);
        } catch (err) {
          return;
        }
        handle(data);
      });
    }
    // A page left for another keeps no stream open (the browser may keep the page, and its
    // connections with it, to come back to): the stream goes, and comes back with the page.
    const leave = () => {
      events.close();
      window.removeEventListener('pagehide', leave);
      window.addEventListener('pageshow', () => listen(handlers, onState), {once: true});
    };
    window.addEventListener('pagehide', leave);
    events.addEventListener('open', () => onState && onState(true));
    events.addEventListener('error', () => {
      onState && onState(false);
      // A closed stream is not retried by the browser: the session may have ended.
      if (events.readyState === EventSource.CLOSED) {
        window.removeEventListener('pagehide', leave);
        session().then(() => window.setTimeout(() => listen(handlers, onState), 3000),
                       () => {});
      }
    });
    return events;
  }

  function setUpLogout() {
    const button = document.getElementById('logout');
    if (!button) return;
    button.hidden = !passwordSet;
    button.addEventListener('click', async () => {
      button.disabled = true;
      try {
        await post('/api/logout');
      } catch (e) {
        // gone either way
      }
      toLogin();
    });
  }

  return {getJson, post, session, timeText, bytesText, listen, setUpLogout};
})();

// ---- The live page ----

const Live = (() => {
  const kStates = {
    waiting: '正在连接摄像头…',
    watching: '正在监视',
    recording: '正在录像',
    lost: '摄像头已断开',
  };
  const kStream = '/stream.mjpg';
  let recording = false;

  function $(id) {
    return document.getElementById(id);
  }

  function showStatus(s) {
    const state = kStates[s.state] ? s.state : 'waiting';
    const stateLine = $('state');
    stateLine.textContent = kStates[state];
    stateLine.className = 'state state-' + state;
    const reason = $('reason');
    reason.textContent = s.reason || '';
    reason.hidden = !s.reason || state === 'watching' || state === 'recording';
    $('strength').textContent = typeof s.strength === 'number' ? String(s.strength) : '-';
    $('last-alarm').textContent = s.lastAlarm ? Movarix.timeText(s.lastAlarm) : '无';
    $('free-space').textContent = Movarix.bytesText(s.freeBytes);
    recording = state === 'recording';
    $('recording-size').textContent = recording
        ? (s.recordingRows || 0) + ' 条，' + Number(s.recordingSeconds || 0).toFixed(1) + ' 秒'
        : '未在录像';
    const button = $('record');
    button.textContent = recording ? '停止录像' : '开始录像';
    button.classList.toggle('stop', recording);
    document.body.dataset.state = state;
  }

  function showMessage(text) {
    $('record-message').textContent = text;
  }

  // A hidden tab holds no picture stream: the image's source goes, and comes back when shown.
  function followVisibility() {
    const img = $('live');
    const note = $('picture-note');
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) {
        img.removeAttribute('src');
        note.hidden = false;
      } else {
        img.src = kStream;
        note.hidden = true;
      }
    });
    if (document.hidden) {
      img.removeAttribute('src');
      note.hidden = false;
    }
    // A page left for another lets its stream go too (see Movarix.listen).
    window.addEventListener('pagehide', () => img.removeAttribute('src'));
    window.addEventListener('pageshow', (e) => {
      if (e.persisted && !document.hidden) img.src = kStream;
    });
  }

  // The button asks for the state it offers, never the opposite of whatever the monitor is in
  // by then: a press in another tab, or at the monitor, since this page was last told is not
  // undone.
  async function pressRecord() {
    const button = $('record');
    const on = !recording;
    button.disabled = true;
    showMessage(on ? '正在开始录像…' : '正在停止录像…');
    try {
      const outcome = await Movarix.post('/api/record', {on: on ? '1' : '0'});
      recording = !!outcome.recording;
      const done = recording === on ? (on ? '已开始录像' : '已停止录像')
                                    : (on ? '未能开始录像' : '未能停止录像');
      showMessage(outcome.message || done);
      button.textContent = recording ? '停止录像' : '开始录像';
      button.classList.toggle('stop', recording);
    } catch (e) {
      showMessage(e.message);
    } finally {
      button.disabled = false;
    }
  }

  function start() {
    followVisibility();
    $('record').addEventListener('click', pressRecord);
    Movarix.getJson('/api/status').then(showStatus, () => {});
    Movarix.listen(
        {
          status: showStatus,
          alarm: (a) => {
            $('last-alarm').textContent = Movarix.timeText(a.time);
            const item = $('last-alarm');
            item.classList.remove('flash');
            void item.offsetWidth;  // restarts the animation
            item.classList.add('flash');
          },
          recording: (r) => {
            if (r.message) showMessage(r.message);
          },
          camera: (c) => {
            if (c.state === 'lost') {
              showStatus({state: 'lost', reason: c.reason, strength: 0});
            }
          },
        },
        (open) => {
          $('connection').textContent = open ? '' : '与监视程序的连接中断，正在重连…';
        });
  }

  return {start};
})();

document.addEventListener('DOMContentLoaded', async () => {
  try {
    await Movarix.session();
  } catch (e) {
    return;  // on the way to the login page
  }
  Movarix.setUpLogout();
  if (document.body.dataset.page === 'live') Live.start();
  if (window.Alarms) window.Alarms.start();
});
