#!/bin/sh
# Diagnostic script of the simulated kernel driver: writes its report
# into the working folder.
{
  echo "kmd diagnostic report"
  echo "module: tavren"
  echo "devices: 0000:1a:00.0 0000:3b:00.0 0000:5c:00.0 0000:af:00.0"
} > kmd_diagnostic_report.txt
