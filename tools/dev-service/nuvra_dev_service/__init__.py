"""The development task service of Nuvra OS Tasks."""
