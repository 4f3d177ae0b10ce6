// Logger screens: search for loggers (on this computer, or in Bluetooth
// range, listed as they are heard), download the chosen one with progress
// and cancel, show where the file went and hand it to the graph.
//
// Everything the page does is also told to loggerPage.onEvent(event) when a
// listener is set ({kind: "found" | "heard" | "stopped" | "progress" |
// "saved" | "failed" | "cancelled" | "plot", ...}), so an embedding page can
// follow the work.
(function () {
  'use strict';

  var $ = function (id) { return document.getElementById(id); };
  var ui = {
    search: $('search'), searchStatus: $('search-status'), found: document.querySelector('#found tbody'),
    searchBle: $('search-ble'), stopBle: $('stop-ble'), bleSeconds: $('ble-seconds'), password: $('password'),
    folder: $('folder'), browse: $('browse'), fileName: $('file-name'), overwrite: $('overwrite'),
    start: $('start'), cancel: $('cancel'), fill: $('bar-fill'), percent: $('percent'),
    savedPath: $('saved-path'), plot: $('plot'), message: $('message')
  };

  var state = { loggers: [], chosen: -1, cancelDownload: null, stopBle: null, savedPath: '', busy: false };
  var page = window.loggerPage = {
    onEvent: null,
    state: function () {
      return { loggers: state.loggers, chosen: state.chosen, savedPath: state.savedPath, busy: state.busy,
               message: ui.message.hidden ? '' : ui.message.textContent };
    }
  };

  function tell(event) {
    if (typeof page.onEvent === 'function') {
      try { page.onEvent(event); } catch (e) { /* a listener's fault is not the page's */ }
    }
  }

  function bridge() { return typeof window.app === 'object' && window.app !== null; }
  function has(path) {
    var o = window;
    var parts = path.split('.');
    for (var i = 0; i < parts.length; i++) {
      if (o === null || (typeof o !== 'object' && typeof o !== 'function') || !(parts[i] in o)) return false;
      o = o[parts[i]];
    }
    return typeof o === 'function';
  }

  function show(text, kind) {
    ui.message.textContent = text;
    ui.message.className = 'message ' + (kind || '');
    ui.message.hidden = !text;
  }

  function codes(err) {
    var parts = [];
    if (err && err.code1 !== undefined) parts.push('code ' + err.code1);
    if (err && err.code2 !== undefined) parts.push('device code ' + err.code2);
    return parts.length ? ' (' + parts.join(', ') + ')' : '';
  }

  // A readable sentence for every failure answer of the search and download.
  function describe(err) {
    // The program answers a bare null when a request broke in an unforeseen way.
    if (err === null || err === undefined) return 'An internal error stopped the request. Please report it.';
    if (typeof err !== 'object') return 'The request failed: ' + String(err);
    if (err['class'] === 'cancel') return 'The download was cancelled. No file was saved.';
    var text = err.message || err.msg || '';
    var inner = null;
    if (typeof text === 'string' && text.charAt(0) === '{') {
      try { inner = JSON.parse(text); } catch (e) { inner = null; }
    }
    if (inner && inner.path && inner.msg) {
      return 'A file of that name exists already: ' + inner.path +
        '. Choose another file name, or tick "Replace a file of the same name".';
    }
    if (inner && inner.msg) text = inner.msg;
    switch (err.type || err.errTag) {
      case 'COM_EMPTY_RECDATA':
        return 'The logger holds no recorded data, so there is nothing to download' + codes(err) + '.';
      case 'COM_USB':
        return 'Communication with the logger over USB failed' + codes(err) + ': ' + text +
          '. Check the cable and that no other program uses the logger, then try again.';
      case 'COM_OPTICAL':
        return 'Communication through the optical window failed' + codes(err) + (text ? ': ' + text : '') +
          '. Check that the logger sits in the window, then try again.';
      case 'COM_BLE':
        return 'Bluetooth communication with the logger failed' + codes(err) + (text ? ': ' + text : '') +
          '. Bring the logger closer and try again.';
      case 'COM_CANCEL':
        return 'The download was cancelled. No file was saved.';
      case 'COM_AUTH':
        return 'The logger refused the password' + codes(err) +
          '. Enter the logger\'s password in the download section and try again.';
      case 'COM_OPEN':
        return 'The logger could not be reached over Bluetooth' + codes(err) +
          '. Bring it closer, search again and retry.';
      case 'COM_ERROR':
      case 'COM_TIMEOUT':
        return 'Communication with the logger broke off' + codes(err) +
          '. The logger may have gone out of range; search again and retry.';
      case 'AUTH_BLE':
      case 'AUTH_LAN':
        return 'The logger refused the password' + codes(err) + (text ? ': ' + text : '') +
          '. Check the password stored for this logger.';
      case 'API_ARGUMENTS':
        return 'The request was refused: ' + text;
      case 'API_EXECUTE':
        if (err.code1 === 9999) return 'No readings are left in the requested range' + codes(err) + '.';
        return 'The download could not be done' + codes(err) + (text ? ': ' + text : '.');
      default:
        break;
    }
    if (err.code1 === 999) return 'An internal error stopped the request (code 999). Please report it.';
    return 'The request failed' + codes(err) + (text ? ': ' + text : '.');
  }

  function describeSave(save) {
    if (save.isSuccess) return '';
    if (save.code1 === 905) return 'The logger holds no readings, so no file was written (code 905).';
    return 'The file could not be written (code ' + save.code1 + ', ' + save.code2 + '): ' + save.path +
      '. Check that the folder exists, is writable and has free space.';
  }

  page.describe = describe;
  page.describeSave = describeSave;

  function setBar(value) {
    var v = Math.max(0, Math.min(100, Number(value) || 0));
    ui.fill.style.width = v + '%';
    ui.percent.textContent = v.toFixed(1) + ' %';
  }

  function setBusy(busy) {
    state.busy = busy;
    ui.search.disabled = busy;
    ui.searchBle.disabled = busy || !has('app.com.searchBLE');
    ui.stopBle.disabled = !state.stopBle;
    ui.start.disabled = busy || state.chosen < 0;
    ui.cancel.disabled = !busy || !state.cancelDownload;
    ui.browse.disabled = busy;
  }

  // ---- search ----

  function cell(row, text) {
    var td = document.createElement('td');
    td.textContent = text;
    row.appendChild(td);
    return td;
  }

  function choose(index) {
    state.chosen = index;
    var rows = ui.found.querySelectorAll('tr');
    for (var i = 0; i < rows.length; i++) {
      rows[i].className = i === index ? 'chosen' : '';
      var radio = rows[i].querySelector('input');
      if (radio) radio.checked = i === index;
    }
    setBusy(state.busy);
  }

  function isBluetooth(logger) { return logger.comInfo && logger.comInfo.com === 4; }

  function connection(logger) {
    if (isBluetooth(logger)) {
      var text = 'Bluetooth';
      if (typeof logger.rssi === 'number') text += ' ' + logger.rssi + ' dBm';
      if (logger.locked) text += ', locked';
      return text;
    }
    return logger.optical ? 'Optical window' : 'USB';
  }

  function fillRow(row, logger) {
    row.textContent = '';
    var radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'logger';
    cell(row, '').appendChild(radio);
    cell(row, logger.model);
    cell(row, logger.name);
    cell(row, logger.serial);
    cell(row, connection(logger)).className = isBluetooth(logger) ? 'signal' : '';
  }

  function addRow(logger) {
    var row = document.createElement('tr');
    var index = ui.found.children.length;
    fillRow(row, logger);
    row.addEventListener('click', function () { choose(index); });
    ui.found.appendChild(row);
  }

  // Shows the list; the chosen logger stays chosen when it is still there.
  function list(loggers) {
    var was = state.chosen >= 0 && state.loggers[state.chosen] ? state.loggers[state.chosen].serial : null;
    state.loggers = loggers;
    state.chosen = -1;
    ui.found.textContent = '';
    var again = -1;
    loggers.forEach(function (logger, i) {
      addRow(logger);
      if (logger.serial === was) again = i;
    });
    if (again >= 0) choose(again);
    else if (loggers.length > 0) choose(0);
  }

  // A logger heard again updates its row in place; a new one is added.
  function upsert(logger) {
    for (var i = 0; i < state.loggers.length; i++) {
      if (state.loggers[i].serial === logger.serial) {
        state.loggers[i] = logger;
        fillRow(ui.found.children[i], logger);
        ui.found.children[i].querySelector('input').checked = i === state.chosen;
        return;
      }
    }
    state.loggers.push(logger);
    addRow(logger);
    if (state.chosen < 0) choose(0);
  }

  // A Bluetooth search's record as a row of the list.
  function fromBluetooth(record) {
    return { model: record.model, name: record.name, serial: record.serial || '', comInfo: record,
             rssi: record.rssi, locked: record.isSecurityLock === true, usb: false, optical: false };
  }

  function search() {
    if (!bridge() || !has('app.com.searchLogger')) {
      show('This page needs the program: the device functions are not available.', 'error');
      return;
    }
    show('');
    setBusy(true);
    ui.searchStatus.textContent = 'Searching\u2026';
    app.com.searchLogger({ force: true }, function (loggers) {
      setBusy(false);
      list(Array.isArray(loggers) ? loggers : []);
      ui.searchStatus.textContent = state.loggers.length === 0 ? 'No logger found. Connect one and search again.'
        : state.loggers.length + (state.loggers.length === 1 ? ' logger found.' : ' loggers found.');
      tell({ kind: 'found', loggers: state.loggers });
    }, function (err) {
      setBusy(false);
      ui.searchStatus.textContent = '';
      show('The search failed. ' + describe(err), 'error');
      tell({ kind: 'failed', step: 'search', error: err });
    });
  }

  // Listens for Bluetooth loggers for the chosen number of seconds; each one
  // joins the list the moment it is heard (a logger heard again updates its
  // row), and Stop ends the search early with what was heard so far.
  function searchBluetooth() {
    if (!bridge() || !has('app.com.searchBLE')) {
      show('This page needs the program: the device functions are not available.', 'error');
      return;
    }
    var seconds = Math.max(1, Math.min(120, parseInt(ui.bleSeconds.value, 10) || 10));
    show('');
    list([]);
    var heard = [];
    var finish = function () {
      state.stopBle = null;
      setBusy(false);
    };
    var onHeard = function (record) {
      if (!record || typeof record !== 'object' || record.com !== 4) return;
      var logger = fromBluetooth(record);
      var known = heard.indexOf(logger.serial) >= 0;
      if (!known) heard.push(logger.serial);
      upsert(logger);
      ui.searchStatus.textContent = 'Listening\u2026 ' + heard.length + (heard.length === 1 ? ' logger' : ' loggers') +
        ' heard so far.';
      if (!known) tell({ kind: 'heard', logger: logger });
    };
    var onDone = function (records) {
      finish();
      list((Array.isArray(records) ? records : []).map(fromBluetooth));
      ui.searchStatus.textContent = state.loggers.length === 0 ? 'No Bluetooth logger heard. Bring one closer and search again.'
        : state.loggers.length + (state.loggers.length === 1 ? ' Bluetooth logger heard.' : ' Bluetooth loggers heard.');
      tell({ kind: 'found', loggers: state.loggers });
    };
    var onFailed = function (err) {
      finish();
      if (err && err['class'] === 'cancel') {
        // Stopped: what was heard stays listed and can be downloaded.
        ui.searchStatus.textContent = 'Search stopped. ' + heard.length +
          (heard.length === 1 ? ' Bluetooth logger heard.' : ' Bluetooth loggers heard.');
        tell({ kind: 'stopped', loggers: state.loggers });
        return;
      }
      ui.searchStatus.textContent = '';
      show('The Bluetooth search failed. ' + describe(err), 'error');
      tell({ kind: 'failed', step: 'search', error: err });
    };
    ui.searchStatus.textContent = 'Listening for Bluetooth loggers\u2026';
    state.stopBle = null;
    setBusy(true);
    var stop = app.com.searchBLE({ timeout: seconds }, onDone, onFailed, onHeard);
    if (state.busy && typeof stop === 'function') {
      state.stopBle = stop;
      setBusy(true);
    }
  }

  function stopBluetooth() {
    if (!state.stopBle) return;
    var stop = state.stopBle;
    state.stopBle = null;
    ui.stopBle.disabled = true;
    stop();
  }

  // ---- download ----

  function savePattern() {
    var folder = ui.folder.value.replace(/\/+$/, '');
    var name = ui.fileName.value.trim();
    if (!folder || folder.charAt(0) !== '/') return { error: 'Choose the folder to save in (a full path).' };
    if (!name || name.indexOf('/') >= 0) return { error: 'Enter a file name without folders.' };
    return { path: folder + '/' + name };
  }

  function start() {
    if (state.chosen < 0 || state.busy) return;
    var logger = state.loggers[state.chosen];
    var target = savePattern();
    if (target.error) {
      show(target.error, 'error');
      return;
    }
    show('');
    setBar(0);
    state.savedPath = '';
    ui.savedPath.textContent = 'Downloading\u2026';
    ui.plot.disabled = true;
    var comInfo = logger.comInfo;
    if (isBluetooth(logger) && ui.password.value !== '') {
      comInfo = JSON.parse(JSON.stringify(comInfo));
      comInfo.password = ui.password.value;
    }
    var request = { comInfo: comInfo, mode: 'all',
                    save: { path: target.path, overwrite: ui.overwrite.checked } };
    var finished = false;
    var end = function () {
      finished = true;
      state.cancelDownload = null;
      setBusy(false);
    };
    var onSaved = function (answer) {
      end();
      var save = answer && answer.save;
      if (save && save.isSuccess) {
        setBar(100);
        state.savedPath = save.path;
        ui.savedPath.textContent = save.path;
        ui.plot.disabled = !has('app.plotLauncher');
        show('Download finished: ' + logger.name + ' (' + logger.serial + ') saved.', 'ok');
      } else if (save) {
        ui.savedPath.textContent = 'No file saved.';
        show(describeSave(save), 'error');
      }
      tell({ kind: 'saved', answer: answer });
    };
    var onFailed = function (err) {
      end();
      ui.savedPath.textContent = 'No file saved.';
      if (err && err['class'] === 'cancel') {
        show(describe(err), '');
        tell({ kind: 'cancelled', error: err });
        return;
      }
      show(describe(err), 'error');
      tell({ kind: 'failed', step: 'download', error: err });
    };
    var onProgress = function (value) {
      if (typeof value === 'number') {
        setBar(value);
        tell({ kind: 'progress', value: value });
      }
    };
    setBusy(true);
    var cancel = null;
    try {
      cancel = app.com.getRecord(request, onSaved, onFailed, onProgress);
    } catch (e) {
      // The dispatcher refuses a logger it has no download for before anything starts.
      var text = e && e.message ? e.message : String(e);
      end();
      ui.savedPath.textContent = 'No file saved.';
      show('This logger cannot be downloaded here: ' + text, 'error');
      tell({ kind: 'failed', step: 'download', error: { msg: text } });
      return;
    }
    if (!finished && typeof cancel === 'function') {
      state.cancelDownload = cancel;
      setBusy(true);
    }
  }

  function cancelDownload() {
    if (!state.cancelDownload) return;
    var cancel = state.cancelDownload;
    state.cancelDownload = null;
    ui.cancel.disabled = true;
    ui.percent.textContent = 'Cancelling\u2026';
    cancel();
  }

  // The program reports queries that end by a cancel, whoever asked for it.
  var previousCancelled = window.app && app.onCanceledApi;
  if (bridge()) {
    app.onCanceledApi = function (notice) {
      if (typeof previousCancelled === 'function') previousCancelled(notice);
      if (!notice || notice.api !== 'app.com.getRecord' && String(notice.api).indexOf('.getRecord') < 0) return;
      state.cancelDownload = null;
      setBusy(false);
      setBar(0);
      ui.savedPath.textContent = 'No file saved.';
      show('The download was cancelled. No file was saved.', '');
      tell({ kind: 'cancelled', notice: notice });
    };
  }

  // ---- graph ----

  function plot() {
    if (!state.savedPath) return;
    try {
      app.plotLauncher(state.savedPath, true, 'eng');
      tell({ kind: 'plot', path: state.savedPath });
    } catch (e) {
      var err = e;
      try { err = JSON.parse(e && e.message ? e.message : String(e)); } catch (x) { err = { msg: String(e) }; }
      show('The graph could not be opened. ' + describe(err), 'error');
      tell({ kind: 'plot', path: state.savedPath, error: err });
    }
  }

  function browse() {
    if (!has('app.browseForFolder')) return;
    app.browseForFolder({ title: 'Save downloads in', initDir: ui.folder.value }, function (folder) {
      if (typeof folder === 'string' && folder) ui.folder.value = folder;
    }, function (err) {
      show('The folder could not be chosen. ' + describe(err), 'error');
    });
  }

  // ---- start ----

  function defaultFolder() {
    if (!has('app.getFolderPath')) return '';
    var keys = ['AppDoc', 'UserDoc'];
    for (var i = 0; i < keys.length; i++) {
      try {
        var f = app.getFolderPath(keys[i]);
        if (typeof f === 'string' && f) return f;
      } catch (e) { /* try the next */ }
    }
    return '';
  }

  ui.search.addEventListener('click', search);
  ui.searchBle.addEventListener('click', searchBluetooth);
  ui.stopBle.addEventListener('click', stopBluetooth);
  ui.start.addEventListener('click', start);
  ui.cancel.addEventListener('click', cancelDownload);
  ui.plot.addEventListener('click', plot);
  ui.browse.addEventListener('click', browse);
  ui.browse.hidden = !has('app.browseForFolder');
  ui.folder.value = defaultFolder();
  setBusy(false);
  if (!bridge()) show('This page needs the program: the device functions are not available.', 'error');
})();
