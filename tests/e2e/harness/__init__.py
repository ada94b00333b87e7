"""End-to-end harness for Nuvra OS Tasks: private desktops, the development task service, WebDriver."""
