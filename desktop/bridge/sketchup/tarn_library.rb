# frozen_string_literal: true

# Tarn Library for SketchUp: the extension loader. Installed by Tarn Library
# into SketchUp's Plugins folder beside the folder tarn_library.
require 'sketchup.rb'
require 'extensions.rb'
require_relative 'tarn_library/version'

module TarnLibrary
  unless file_loaded?(__FILE__)
    extension = SketchupExtension.new('Tarn Library', 'tarn_library/bridge')
    extension.version = BRIDGE_VERSION
    extension.creator = 'Brivanelle'
    extension.description = "Tarn Library'den gönderilen modelleri SketchUp modeline aktarır."
    Sketchup.register_extension(extension, true)
    file_loaded(__FILE__)
  end
end
