# Placeholder until the Windows cross build is wired.
