// Start page: what the program does, the outcome of the last action of this
// run (kept by the logger screen), and the program's name and version behind
// "About".
(function () {
  'use strict';
  var status = document.getElementById('status');
  var statusDetail = document.getElementById('status-detail');
  var about = document.getElementById('about');

  function row(name, value) {
    var dt = document.createElement('dt');
    dt.textContent = name;
    var dd = document.createElement('dd');
    dd.textContent = value;
    about.appendChild(dt);
    about.appendChild(dd);
  }

  function lastAction() {
    try {
      var value = JSON.parse(window.sessionStorage.getItem('quorvel.lastAction'));
      return value && typeof value === 'object' && typeof value.text === 'string' && value.text ? value : null;
    } catch (e) {
      return null;
    }
  }

  function clock(ms) {
    var d = new Date(ms);
    var pad = function (n) { return (n < 10 ? '0' : '') + n; };
    return pad(d.getHours()) + ':' + pad(d.getMinutes());
  }

  var bridge = typeof window.app === 'object' && window.app !== null;
  var last = lastAction();
  if (!bridge) {
    status.textContent = 'The program\'s functions are not available on this page.';
    status.className = 'error';
  } else if (last) {
    status.textContent = (typeof last.at === 'number' ? clock(last.at) + ' \u2013 ' : '') + last.text;
    status.className = last.kind === 'error' ? 'error' : last.kind === 'ok' ? 'ok' : '';
    if (typeof last.detail === 'string' && last.detail) {
      statusDetail.textContent = last.detail;
      statusDetail.hidden = false;
    }
  } else {
    status.textContent = 'Ready. Nothing downloaded since the program started.';
  }

  // The program's name and the version it was built as (its application settings).
  var env = null;
  if (bridge) {
    try {
      if (!(app.settings && app.settings.env) && typeof app.initAppSettings === 'function') app.initAppSettings();
      env = app.settings && app.settings.env;
    } catch (e) {
      env = null;
    }
  }
  if (env && typeof env.title === 'string' && env.title) row('Program', env.title);
  if (env && typeof env.version === 'string' && env.version) row('Version', env.version);
  if (!about.firstChild) row('Version', 'not known (the program\'s settings are not available here)');
})();
