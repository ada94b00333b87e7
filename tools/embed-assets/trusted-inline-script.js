document.documentElement.dataset.host = 'nuvra-os-tasks';
