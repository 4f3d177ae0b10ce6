// Start page: shows what the program knows about itself once the bridge is up.
(function () {
  'use strict';
  var status = document.getElementById('status');
  var about = document.getElementById('about');

  function row(name, value) {
    var dt = document.createElement('dt');
    dt.textContent = name;
    var dd = document.createElement('dd');
    dd.textContent = value;
    about.appendChild(dt);
    about.appendChild(dd);
  }

  row('Page', location.href);
  row('Secure context', String(window.isSecureContext));
  if (typeof window.app === 'object' && window.app) {
    status.textContent = 'Ready.';
    var names = [];
    (function walk(obj, prefix, depth) {
      Object.keys(obj).forEach(function (key) {
        var value = obj[key];
        if (typeof value === 'function') names.push(prefix + key);
        else if (value && typeof value === 'object' && depth < 3) walk(value, prefix + key + '.', depth + 1);
      });
    })(window.app, 'app.', 0);
    row('Script functions', String(names.length));
  } else {
    status.textContent = 'Ready (script bridge not loaded).';
  }
})();
