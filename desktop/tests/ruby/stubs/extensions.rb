# frozen_string_literal: true

# Stand-in for SketchUp's extensions.rb.
class SketchupExtension
  attr_accessor :name, :path, :version, :creator, :description

  def initialize(name, path)
    @name = name
    @path = path
  end
end
