#!/bin/sh
# Starts widgetd with the configuration the install wrote.
echo "starting widgetd in @TRKDIR@"
exec "@TRKDIR@/bin/widgetd" "@TRKDIR@/etc/widget.conf"
