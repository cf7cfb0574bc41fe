#!/usr/bin/env bash
# Writes the Windows installer package (an MSI, with wixl from msitools) for a staged release
# folder: every file of the folder under Program Files\Corvanta, a Start-menu shortcut to the
# window, and the usual entry in the system's list of installed programs (uninstall from
# there, with the program's icon, publisher, version and folder). wixl writes no dialog
# tables: the package is for administrators' silent installs (msiexec /i ... /qn); people
# install with the setup program that scripts/windows-setup.sh writes.
#   scripts/windows-msi.sh STAGE VERSION OUT.msi WORKDIR
# Component ids are derived from the file paths, so the same release folder always gives the
# same components, and a later version upgrades an earlier one in place.
set -euo pipefail
stage=$(realpath "${1:?release folder}") version=${2:?version} out=${3:?output .msi}
work=$(realpath -m "${4:?work folder}")
icon_source=$(realpath "$(dirname "$0")/../packaging/windows/corvanta.ico")
command -v wixl >/dev/null || {
    echo "windows-msi: wixl is missing (apt-get install wixl)" >&2
    exit 1
}
# Stays the same for every version: Windows takes a newer package with this code as an upgrade.
upgrade_code=5c0f6a3e-2b8d-4e71-9a42-c3d1e7b05f19
guid() { uuidgen --sha1 --namespace @url --name "corvanta-msi:$1"; }
xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }

rm -rf "$work"
mkdir -p "$work"
# wixl takes every file by a path relative to the folder it runs in (the release folder).
cp "$icon_source" "$work/corvanta.ico"
icon=$(realpath --relative-to="$stage" "$work/corvanta.ico")
wxs=$work/corvanta.wxs
components=()
count=0
# One component per file, in the folder tree of the release folder.
emit_folder() {
    local folder=$1 indent=$2 entry base id
    for entry in "$folder"/*; do
        base=$(basename "$entry")
        if [ -d "$entry" ]; then
            id=d_$count
            count=$((count + 1))
            echo "$indent<Directory Id=\"$id\" Name=\"$(echo "$base" | xml_escape)\">"
            emit_folder "$entry" "  $indent"
            echo "$indent</Directory>"
        else
            id=c_$count
            count=$((count + 1))
            components+=("$id")
            echo "$indent<Component Id=\"$id\" Guid=\"$(guid "${entry#"$stage"/}")\" Win64=\"yes\">"
            echo "$indent  <File Id=\"f_${id#c_}\" Name=\"$(echo "$base" | xml_escape)\" Source=\"$(echo "${entry#"$stage"/}" | xml_escape)\" KeyPath=\"yes\"/>"
            echo "$indent</Component>"
        fi
    done
}
tree=$(emit_folder "$stage" "          ")
# emit_folder ran in a subshell above: list the components again in this one.
mapfile -t components < <(echo "$tree" | sed -nE 's/.*<Component Id="([^"]+)".*/\1/p')
{
    cat <<EOF
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Corvanta" Language="2052" Codepage="936" Version="$version"
           Manufacturer="Corvanta" UpgradeCode="$upgrade_code">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Languages="2052" SummaryCodepage="936" Description="Corvanta $version"/>
    <Media Id="1" Cabinet="corvanta.cab" EmbedCab="yes"/>
    <Icon Id="corvanta.ico" SourceFile="$icon"/>
    <Property Id="ARPPRODUCTICON" Value="corvanta.ico"/>
    <!-- The folder in the list of installed programs, set once the folder is known (by
         number: wixl misplaces After= for custom actions). -->
    <CustomAction Id="SetInstallLocation" Property="ARPINSTALLLOCATION" Value="[INSTALLDIR]"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Upgrade Id="$upgrade_code">
      <UpgradeVersion Minimum="0.0.0" Maximum="$version" IncludeMaximum="no" Property="OLDERFOUND"/>
    </Upgrade>
    <InstallExecuteSequence>
      <Custom Action="SetInstallLocation" Sequence="1001"/>
      <RemoveExistingProducts After="InstallValidate"/>
    </InstallExecuteSequence>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Corvanta">
$tree
        </Directory>
      </Directory>
      <!-- The icon of the entry in the list of installed programs, also where the installer
           service does not write it from ARPPRODUCTICON itself. -->
      <Component Id="c_entry" Guid="$(guid entry)" Win64="yes">
        <RegistryValue Root="HKLM" Key="Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\[ProductCode]"
                       Name="DisplayIcon" Type="string" Value="[INSTALLDIR]corvanta.exe,0" KeyPath="yes"/>
      </Component>
      <Directory Id="ProgramMenuFolder">
        <Component Id="c_shortcut" Guid="$(guid shortcut)" Win64="yes">
          <Shortcut Id="s_window" Name="Corvanta" Description="Corvanta $version"
                    Target="[INSTALLDIR]corvanta.exe" WorkingDirectory="INSTALLDIR"/>
          <RegistryValue Root="HKCU" Key="Software\\Corvanta" Name="StartMenuShortcut"
                         Type="integer" Value="1" KeyPath="yes"/>
        </Component>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">
EOF
    for c in "${components[@]}"; do echo "      <ComponentRef Id=\"$c\"/>"; done
    cat <<EOF
      <ComponentRef Id="c_shortcut"/>
      <ComponentRef Id="c_entry"/>
    </Feature>
  </Product>
</Wix>
EOF
} >"$wxs"
rm -f "$out"
out=$(realpath -m "$out")
# wixl finds each Source relative to the folder it runs in.
(cd "$stage" && wixl --arch x64 -o "$out" "$wxs")
[ -s "$out" ] || {
    echo "windows-msi: wixl wrote no $out" >&2
    exit 1
}
